/*
 * Runs one producer thread per stream that reads a ledger file and hands its entries to the
 * interpreter in bounded batches. start() launches produce(), which runs walk(); walk() either
 * follows the chain with walk_file or only parses lines with read_entry_lines, and either way
 * sends each entry through take_entry() into batch_. push() moves full batches into queue_ under
 * mutex_ and signals changed_, while take() pops them and signals room_, so the queue never holds
 * more than kQueuedBatches. stop() sets stopped_ and cancel_ and joins the thread, and the
 * destructor calls it. The break and failure are published under the lock only after the last
 * batch is queued.
 */
#include "entry_stream.h"

#include <utility>

#include "audit/audit.h"
#include "audit/entry_lines.h"
#include "audit/parallel.h"

namespace audit_python {

using ledger::EntryFields;
using ledger::audit::EntryMark;

namespace {

// A batch is handed over at this many entries or bytes of text, whichever
// comes first; the queue holds this many batches.
constexpr std::size_t kBatchEntries = 512;
// Only the text fields count toward the byte limit. Example: 512 entries of about 100 text bytes
// each come to 51,200 bytes, so the count limit fires first; a single entry with a 300 KB payload
// fills a batch by itself.
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr std::size_t kQueuedBatches = 4;

EntryRecord record_of(const EntryMark& mark, const EntryFields& entry) {
  return EntryRecord{entry.index,
                     std::string(entry.timestamp),
                     std::string(entry.prev_hash),
                     std::string(entry.actor),
                     entry.delta_i,
                     std::string(entry.payload),
                     std::string(entry.signature),
                     mark.line,
                     mark.offset};
}

}  // namespace

EntryStream::EntryStream(ledger::platform::File file, EntryRange range)
    : file_(std::move(file)), range_(range) {}

// Joining here means the std::thread is never destroyed while still joinable, since that would
// call std::terminate.
EntryStream::~EntryStream() { stop(); }

void EntryStream::start() {
  producer_ = std::thread([this] { produce(); });
}

void EntryStream::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    // cancel_ lets a walk that is not blocked in push notice the stop, while room_ wakes a
    // producer that is blocked in push.
    cancel_.store(true, std::memory_order_relaxed);
  }
  room_.notify_all();
  // The join happens outside the lock because the producer must take mutex_ to finish. A second
  // call finds the thread no longer joinable.
  if (producer_.joinable()) producer_.join();
}

EntryBatch EntryStream::take() {
  EntryBatch batch;
  {
    const std::lock_guard lock(mutex_);
    // Once the stream is stopped, take() gives an empty batch even if batches are still queued.
    if (queue_.empty() || stopped_) return batch;
    batch = std::move(queue_.front());
    queue_.pop_front();
  }
  room_.notify_one();
  return batch;
}

// Any exception from walk becomes failure_ through current_fault. finished_ is set in every case,
// so ready() becomes true and the consumer never waits forever.
void EntryStream::produce() noexcept {
  std::optional<ledger::Failure> fault;
  try {
    walk();
  } catch (...) {
    fault = ledger::audit::current_fault();
  }
  const std::lock_guard lock(mutex_);
  // The failure is replaced only when a fault was caught, so a failure already stored by walk() is
  // kept.
  if (fault) failure_ = std::move(fault);
  finished_ = true;
  changed_.notify_all();
}

void EntryStream::walk() {
  // Example: start 5 and stop 5 gives no entries, and the file is never read.
  if (range_.stop <= range_.start) return;
  const auto on_entry = [this](const EntryMark& mark, const EntryFields& entry, std::string_view) {
    return take_entry(mark, entry);
  };
  std::optional<ledger::audit::Break> found;
  std::optional<ledger::Failure> failure;
  if (range_.verified) {
    ledger::audit::WalkOptions options;
    options.on_entry = on_entry;
    options.cancel = &cancel_;
    options.forks = range_.forks;
    ledger::audit::WalkControl control;
    ledger::audit::WalkOutcome out =
        ledger::audit::walk_file(file_, ledger::audit::Chain{}, options, control);
    found = std::move(out.break_found);
    if (found && range_.forks) {
      ledger::audit::classify_old_link(file_, *range_.forks, *found, &cancel_);
    }
    failure = std::move(out.failure);
  } else {
    ledger::audit::EntryLinesOutcome out = ledger::audit::read_entry_lines(file_, on_entry, &cancel_);
    found = std::move(out.break_found);
    failure = std::move(out.failure);
  }
  // The entries before the break are handed over before it is known.
  if (!batch_.empty() && !push(std::exchange(batch_, {}))) return;
  const std::lock_guard lock(mutex_);
  break_found_ = std::move(found);
  failure_ = std::move(failure);
}

bool EntryStream::take_entry(const EntryMark& mark, const EntryFields& entry) {
  // Every entry line is counted, including those before start. Example: with start 2 and stop 4,
  // entries 0 and 1 are skipped and 2 and 3 are kept; at entry 3, 3+1<4 is false, which stops the
  // walk.
  const std::uint64_t number = counted_++;
  if (number >= range_.start) {
    batch_.push_back(record_of(mark, entry));
    const EntryRecord& record = batch_.back();
    batch_bytes_ += record.timestamp.size() + record.prev_hash.size() + record.actor.size() +
                    record.payload.size() + record.signature.size();
    if (batch_.size() >= kBatchEntries || batch_bytes_ >= kBatchBytes) {
      batch_bytes_ = 0;
      if (!push(std::exchange(batch_, {}))) return false;
    }
  }
  return number + 1 < range_.stop;
}

bool EntryStream::push(EntryBatch batch) {
  {
    std::unique_lock lock(mutex_);
    // This wait is what bounds memory: the producer blocks while kQueuedBatches batches are
    // waiting, unless the stream is stopped.
    room_.wait(lock, [this] { return queue_.size() < kQueuedBatches || stopped_; });
    if (stopped_) return false;
    queue_.push_back(std::move(batch));
  }
  // The consumer is notified after the lock is released, so it can take mutex_ straight away.
  changed_.notify_all();
  return true;
}

}  // namespace audit_python
