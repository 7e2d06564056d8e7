#include "audit/forks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audit/range_reader.h"
#include "ledger/hex.h"

namespace ledger::audit {

namespace {

// The value of a lowercase hex digit, or -1: signatures are written in
// lowercase, so no other spelling can name one.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes that 64 lowercase hex digits spell; false for any other text.
bool decode_signature(std::string_view hex, std::array<unsigned char, 32>& key) {
  if (hex.size() != 2 * key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hex_digit(hex[2 * i]);
    const int low = hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

std::string encode_signature(const std::array<unsigned char, 32>& key) {
  std::string hex(2 * key.size(), '0');
  write_digest_hex(key.data(), hex.data());
  return hex;
}

}  // namespace

// docs/cli.md gives the window's bytes per entry: a slot and its table cells.
static_assert(sizeof(ForkCheck::Slot) == 64);

ForkCheck::ForkCheck(std::uint64_t window, std::uint64_t lines_before)
    : window_(std::clamp<std::uint64_t>(window, 1, kMaxForkWindow)), lines_(lines_before) {
  table_.assign(16, kEmpty);
}

Result<LineVerdict> ForkCheck::check(std::string_view line) {
  ++lines_;
  switch (classify_line(line, entry_, parse_failure_)) {
    case LineKind::kBlank: return LineVerdict::kBlank;
    case LineKind::kNotEntry: return LineVerdict::kNotEntry;
    case LineKind::kEntry: break;
  }
  // The same order of rules as the chain's: the link first.
  const std::optional<std::uint32_t> parent = find_parent(entry_.prev_hash);
  if (!parent) return LineVerdict::kLinkBroken;
  if (!writer_timestamp_(entry_.timestamp)) return LineVerdict::kBadTimestamp;
  auto digest = hasher_.digest(entry_.prev_hash, entry_.timestamp, entry_.actor, entry_.delta_i,
                               entry_.payload);
  if (!digest) return fail(std::move(digest).error());
  computed_ = *digest;
  if (computed() != entry_.signature) return LineVerdict::kContentAltered;
  add(*parent);
  head_before_.swap(link_);
  link_.assign(computed());
  return LineVerdict::kLinked;
}

std::optional<std::uint32_t> ForkCheck::find_parent(std::string_view prev_hash) const {
  if (prev_hash == GENESIS_BLOCK_HASH) return kNoParent;
  Key key;
  if (!decode_signature(prev_hash, key)) return std::nullopt;
  return find(key);
}

std::size_t ForkCheck::home(const Key& key) const {
  // A signature is a digest: any 8 of its bytes are as good as a hash.
  std::uint64_t hash = 0;
  std::memcpy(&hash, key.data(), sizeof hash);
  return static_cast<std::size_t>(hash) & (table_.size() - 1);
}

std::optional<std::uint32_t> ForkCheck::find(const Key& key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t cell = home(key); table_[cell] != kEmpty; cell = (cell + 1) & mask) {
    const std::uint32_t slot = table_[cell] - 1;
    if (slots_[slot].signature == key) return slot;
  }
  return std::nullopt;
}

// The entry last judged passed: it joins the window as a head, its parent
// no longer is one, and the oldest entry leaves a full window.
void ForkCheck::add(std::uint32_t parent) {
  Slot added{.line = lines_, .index = entry_.index, .entries = 1};
  static_cast<void>(decode_signature(computed(), added.signature));
  if (parent == kNoParent) {
    if (genesis_seen_ && gone_.first_fork_line == 0) gone_.first_fork_line = lines_;
    genesis_seen_ = true;
  } else {
    Slot& parent_slot = slots_[parent];
    if (parent_slot.has_child && gone_.first_fork_line == 0) gone_.first_fork_line = lines_;
    parent_slot.has_child = true;
    added.entries = parent_slot.entries + 1;
  }
  const std::uint32_t slot = next_;
  if (slots_.size() < window_) {
    // Grown in steps up to the window, never past it.
    if (slots_.size() == slots_.capacity()) {
      slots_.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(window_, std::max<std::size_t>(16, 2 * slots_.capacity()))));
    }
    slots_.push_back(added);
    if (2 * slots_.size() > table_.size()) grow_table();
  } else {
    evict(slot);
    slots_[slot] = added;
  }
  insert(slot);
  next_ = static_cast<std::uint32_t>((slot + 1) % window_);
}

void ForkCheck::count_branch(const Slot& head) {
  if (gone_.listed.size() < kMaxListedBranches) {
    gone_.listed.push_back(Branch{head.line, head.index, encode_signature(head.signature), head.entries});
  }
  ++gone_.count;
}

// The oldest entry leaves the window: a head then can no longer grow.
void ForkCheck::evict(std::uint32_t slot) {
  const Slot& oldest = slots_[slot];
  if (!oldest.has_child) count_branch(oldest);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t cell = home(oldest.signature); table_[cell] != kEmpty; cell = (cell + 1) & mask) {
    // A later entry with the same signature has taken its cell: nothing to erase.
    if (table_[cell] == slot + 1) {
      erase_cell(cell);
      return;
    }
  }
}

// Frees a cell, moving later cells of its probe run back so that every
// signature stays reachable from its home cell.
void ForkCheck::erase_cell(std::size_t cell) {
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = cell;
  for (std::size_t next = (hole + 1) & mask; table_[next] != kEmpty; next = (next + 1) & mask) {
    const std::size_t wanted = home(slots_[table_[next] - 1].signature);
    // It stays when its home lies cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
    if (stays) continue;
    table_[hole] = table_[next];
    hole = next;
  }
  table_[hole] = kEmpty;
}

// Points the slot's signature at the slot; a signature already in the window
// (a repeated entry) now names the later one.
void ForkCheck::insert(std::uint32_t slot) {
  const std::size_t mask = table_.size() - 1;
  std::size_t cell = home(slots_[slot].signature);
  for (; table_[cell] != kEmpty; cell = (cell + 1) & mask) {
    if (slots_[table_[cell] - 1].signature == slots_[slot].signature) break;
  }
  table_[cell] = slot + 1;
}

// Doubles the table while the window fills; the slots are still in file
// order then, so inserting them again keeps the later of repeated signatures.
void ForkCheck::grow_table() {
  table_.assign(table_.size() * 2, kEmpty);
  for (std::uint32_t slot = 0; slot + 1 < slots_.size(); ++slot) insert(slot);
}

Branches ForkCheck::branches() const {
  Branches all = gone_;
  // The window in file order: from the oldest slot on.
  const std::size_t size = slots_.size();
  const std::size_t oldest = size < window_ ? 0 : next_;
  for (std::size_t k = 0; k < size; ++k) {
    const Slot& slot = slots_[(oldest + k) % size];
    if (slot.has_child) continue;
    if (all.listed.size() < kMaxListedBranches) {
      all.listed.push_back(Branch{slot.line, slot.index, encode_signature(slot.signature), slot.entries});
    }
    ++all.count;
  }
  return all;
}

Result<std::optional<std::uint64_t>> find_signature_line(const platform::File& file,
                                                         std::string_view signature,
                                                         std::uint64_t before,
                                                         const std::atomic<bool>* cancel) {
  RangeReader reader(file, 0, before, RangeReader::kDefaultBufferSize, RangeReader::kNoLimit, cancel);
  std::optional<std::uint64_t> found;
  EntryFields fields;
  for (std::uint64_t line = 1;; ++line) {
    auto status = reader.next();
    if (!status) return fail(std::move(status).error());
    if (*status == LineStatus::kEnd) return found;
    if (*status == LineStatus::kLine && parse_entry_fields(reader.line(), fields) &&
        fields.signature == signature) {
      found = line;
    }
  }
}

}  // namespace ledger::audit
