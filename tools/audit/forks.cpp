#include "audit/forks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audit/range_reader.h"
#include "ledger/hex.h"

namespace ledger::audit {

namespace {

using Key = std::array<unsigned char, 32>;

// The 32 bytes that 64 lowercase hex digits spell, for a digest this program
// wrote: without checks or branches, on every entry.
Key decode_digest(std::string_view hex) {
  Key key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto high = static_cast<unsigned>(hex[2 * i]);
    const auto low = static_cast<unsigned>(hex[2 * i + 1]);
    // '0'..'9' are 0x3N, 'a'..'f' are 0x6N: the low nibble, plus 9 for a letter.
    key[i] = static_cast<unsigned char>(((high & 0xF) + (high >> 6) * 9) << 4 |
                                        ((low & 0xF) + (low >> 6) * 9));
  }
  return key;
}

// The 32 bytes that 64 lowercase hex digits spell; false for any other text:
// signatures are written in lowercase, so no other spelling can name one.
bool decode_signature(std::string_view hex, Key& key) {
  if (hex.size() != 2 * key.size()) return false;
  bool lowercase_hex = true;  // checked without branches, as every link off the chain is
  for (const char c : hex) {
    const auto byte = static_cast<unsigned char>(c);
    lowercase_hex &= static_cast<unsigned>(byte - '0') < 10u || static_cast<unsigned>(byte - 'a') < 6u;
  }
  if (!lowercase_hex) return false;
  key = decode_digest(hex);
  return true;
}

std::string encode_signature(const Key& key) {
  std::string hex(2 * key.size(), '0');
  write_digest_hex(key.data(), hex.data());
  return hex;
}

// A signature is a digest: any 4 of its bytes are as good as a hash.
std::uint32_t hash_of(const Key& key) {
  std::uint32_t hash = 0;
  std::memcpy(&hash, key.data(), sizeof hash);
  return hash;
}

}  // namespace

// docs/cli.md gives the window's bytes per entry: a slot, and its cells in two tables.
static_assert(sizeof(ForkCheck::Slot) == 64);

ForkCheck::ForkCheck(std::uint64_t window, std::uint64_t lines_before)
    : window_(std::clamp<std::uint64_t>(window, 1, kMaxForkWindow)), lines_(lines_before) {
  table_.resize(16);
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

std::optional<std::uint32_t> ForkCheck::find_parent(std::string_view prev_hash) {
  // Most entries continue the entry just before them: no lookup then.
  if (last_ != kNoParent && prev_hash == link_) return last_;
  if (prev_hash == GENESIS_BLOCK_HASH) return kNoParent;
  Key key;
  if (!decode_signature(prev_hash, key)) return std::nullopt;
  index_window();
  return find(key);
}

// Puts the entries of the window that no table has seen in one, in file order.
void ForkCheck::index_window() {
  const std::uint64_t oldest = added_ > window_ ? added_ - window_ : 0;
  for (std::uint64_t entry = std::max(indexed_, oldest); entry < added_; ++entry) {
    insert(static_cast<std::uint32_t>(entry % window_));
  }
  indexed_ = added_;
}

namespace {

// The slot, among the cells of `table`, whose signature is `key`.
template <class Cells, class Slots>
std::optional<std::uint32_t> find_in(const Cells& table, const Slots& slots, const Key& key) {
  if (table.empty()) return std::nullopt;
  const std::size_t mask = table.size() - 1;
  const std::uint32_t hash = hash_of(key);
  for (std::size_t cell = hash & mask; table[cell].slot != 0; cell = (cell + 1) & mask) {
    if (table[cell].hash != hash) continue;
    const std::uint32_t slot = table[cell].slot - 1;
    if (slots[slot].signature == key) return slot;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> ForkCheck::find(const Key& key) const {
  // The later table first: a repeated signature names the later entry.
  if (auto slot = find_in(table_, slots_, key)) return slot;
  return find_in(older_, slots_, key);
}

// The entry last judged passed: it joins the window as a head, its parent
// no longer is one, and the oldest entry leaves a full window.
void ForkCheck::add(std::uint32_t parent) {
  Slot added{.signature = decode_digest(computed()), .line = lines_, .index = entry_.index,
             .entries = 1};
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
  } else {
    evict(slot);
    slots_[slot] = added;
  }
  last_ = slot;
  // Every entry before it is in a table: links look back often here, and
  // this one's cell is fetched for the next lookup that puts it there.
  if (indexed_ == added_) {
    __builtin_prefetch(&table_[hash_of(slots_[slot].signature) & (table_.size() - 1)]);
  }
  ++added_;
  next_ = static_cast<std::uint32_t>((slot + 1) % window_);
}

void ForkCheck::count_branch(const Slot& head) {
  if (gone_.listed.size() < kMaxListedBranches) {
    gone_.listed.push_back(Branch{head.line, head.index, encode_signature(head.signature), head.entries});
  }
  ++gone_.count;
}

// The oldest entry leaves the window: a head then can no longer grow. Its
// cell stays, passed over once its slot holds another entry.
void ForkCheck::evict(std::uint32_t slot) {
  if (!slots_[slot].has_child) count_branch(slots_[slot]);
}

namespace {

// Points the cell of the slot's signature `key` at the slot; a signature
// already in the table (a repeated entry) now names the later one.
template <class Cells, class Slots>
void put(Cells& table, const Slots& slots, std::uint32_t slot) {
  const std::size_t mask = table.size() - 1;
  const Key& key = slots[slot].signature;
  const std::uint32_t hash = hash_of(key);
  std::size_t cell = hash & mask;
  for (; table[cell].slot != 0; cell = (cell + 1) & mask) {
    if (table[cell].hash == hash && slots[table[cell].slot - 1].signature == key) break;
  }
  table[cell] = {slot + 1, hash};
}

}  // namespace

void ForkCheck::insert(std::uint32_t slot) {
  if (in_table_ == window_) {
    // The older table's entries have all left the window.
    older_.swap(table_);
    table_.resize(older_.size());
    std::fill(table_.begin(), table_.end(), Cell{});
    in_table_ = 0;
  }
  ++in_table_;
  if (2 * in_table_ > table_.size()) grow_table();
  put(table_, slots_, slot);
}

// Doubles the table, its cells moved by their hashes alone.
void ForkCheck::grow_table() {
  std::vector<Cell> grown(table_.size() * 2);
  const std::size_t mask = grown.size() - 1;
  for (const Cell& cell : table_) {
    if (cell.slot == 0) continue;
    std::size_t at = cell.hash & mask;
    while (grown[at].slot != 0) at = (at + 1) & mask;
    grown[at] = cell;
  }
  table_.swap(grown);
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
