// A ledger that several writers appended to, each from a chain head of its
// own: judged as a tree of chains rather than one chain.
//
// Every entry must link to GENESIS_BLOCK_HASH or to the signature of an
// earlier entry of the file, and pass every other rule of the chain (it
// parses, its timestamp is the writer's, its signature is the digest of its
// content). The entries then form a tree; each leaf of it is the head of a
// branch, the chain from the genesis to that head.
//
// Memory is bounded: only the signatures of the last `window` entries that
// passed are kept, so an entry can link only to one of those. A branch whose
// head leaves the window can no longer grow; it is counted then.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/chain.h"
#include "ledger/digest.h"
#include "ledger/entry.h"
#include "ledger/failure.h"
#include "ledger/parser.h"
#include "ledger/platform.h"

namespace ledger::audit {

inline constexpr std::uint64_t kDefaultForkWindow = 65'536;
inline constexpr std::uint64_t kMaxForkWindow = 16'777'216;
// The branches a report lists; the others are only counted.
inline constexpr std::size_t kMaxListedBranches = 1'000;

// The head of one branch.
struct Branch {
  std::uint64_t line = 0;   // the head's line number
  std::uint64_t index = 0;  // its index member
  std::string signature;    // its signature
  std::uint64_t entries = 0;  // entries on the chain from the genesis to the head

  bool operator==(const Branch&) const = default;
};

// The branches of a walk, in the file order of their heads.
struct Branches {
  std::uint64_t count = 0;     // every branch
  std::vector<Branch> listed;  // the first kMaxListedBranches of them
  // The line of the first entry that is not the only one on its parent (or a
  // second entry on the genesis): where one chain would break. 0 when none.
  std::uint64_t first_fork_line = 0;

  std::uint64_t unlisted() const { return count - listed.size(); }
  bool operator==(const Branches&) const = default;
};

// The chain rule for a tree of chains, with the interface of ChainCheck
// (ledger/chain.h): lines fed in file order, one verdict each. Not
// thread-safe: one owner.
class ForkCheck {
 public:
  // `lines_before`: the number of the line before the first one fed.
  explicit ForkCheck(std::uint64_t window, std::uint64_t lines_before = 0);

  // Judges the next line (valid UTF-8, without its terminator): kLinkBroken
  // when its prev_hash is neither the genesis nor the signature of one of the
  // last `window` entries that passed. Fails only on an internal fault of the digest.
  Result<LineVerdict> check(std::string_view line);

  const EntryFields& entry() const { return entry_; }
  const ParseFailure& parse_failure() const { return parse_failure_; }
  // The signature of the last entry that passed (the genesis before any):
  // the head a single chain would continue from.
  std::string_view link() const { return link_; }
  // The head before the last entry that passed, in file order.
  std::string_view head_before() const { return head_before_; }
  std::string_view computed() const { return {computed_.data(), computed_.size()}; }

  // The branches of the lines judged so far.
  Branches branches() const;

 private:
  using Key = std::array<unsigned char, 32>;

 public:
  // One entry of the window.
  struct Slot {
    Key signature{};
    std::uint64_t line = 0;
    std::uint64_t index = 0;
    std::uint64_t entries = 0;
    bool has_child = false;
  };

 private:
  static constexpr std::uint32_t kNoParent = 0xFFFFFFFF;  // links to the genesis
  // A cell of a table: slot number + 1 (0: a free cell), and the first
  // bytes of the slot's signature, so that probing reads no slot but the
  // one sought.
  struct Cell {
    std::uint32_t slot = 0;
    std::uint32_t hash = 0;
  };

  // The slot of the entry whose signature is `prev_hash`; kNoParent for the
  // genesis, nullopt when it is not in the window.
  std::optional<std::uint32_t> find_parent(std::string_view prev_hash);
  void index_window();
  std::optional<std::uint32_t> find(const Key& key) const;
  void add(std::uint32_t parent);
  void evict(std::uint32_t slot);
  void insert(std::uint32_t slot);
  void grow_table();
  void count_branch(const Slot& head);

  std::uint64_t window_;
  std::uint64_t lines_;
  EntryHasher hasher_;
  WriterTimestampCheck writer_timestamp_;
  EntryFields entry_;
  ParseFailure parse_failure_{ParseError::kNoValue, 0};
  std::string link_{GENESIS_BLOCK_HASH};
  std::string head_before_{GENESIS_BLOCK_HASH};
  DigestHex computed_{};
  // The window: the last `window_` entries that passed, `next_` the slot the
  // next one takes (the oldest, once the window is full).
  std::vector<Slot> slots_;
  std::uint32_t next_ = 0;
  std::uint32_t last_ = kNoParent;  // the slot of the last entry that passed
  // Entries that passed, and how many of the first of them the tables have
  // seen: an entry is put in a table only once a link is looked up there
  // (one that is not to the entry just before it), so that a file that is
  // one chain costs no table at all.
  std::uint64_t added_ = 0;
  std::uint64_t indexed_ = 0;
  // Two tables, open addressing with linear probing: the entries are put in
  // `table_`, W at a time; then it becomes `older_` and the one before is
  // emptied for the next W. Cells are never erased: a cell whose slot holds
  // another signature since is passed over. Each table's size is a power of
  // two, at least twice what it holds.
  std::vector<Cell> table_;
  std::vector<Cell> older_;
  std::uint64_t in_table_ = 0;  // entries put in `table_`
  bool genesis_seen_ = false;
  Branches gone_;  // the branches whose heads left the window
};

// The line number of the last entry, among the lines that start before
// `before`, whose signature is `signature`; nullopt when there is none.
Result<std::optional<std::uint64_t>> find_signature_line(const platform::File& file,
                                                         std::string_view signature,
                                                         std::uint64_t before,
                                                         const std::atomic<bool>* cancel);

}  // namespace ledger::audit
