// Anchors: what lets a ledger be verified after its oldest entries were
// deleted.
//
// An anchor is a checkpoint note (checkpoint_note.h) of the ledger up to the
// last entry kept in the part to be deleted, with the right edge of its Merkle
// tree (tlog::TreeEdge, O(log n) hashes) in extension lines, inside the signed
// body:
//
//   ORIGIN
//   SIZE
//   ROOT
//   chain-head HEAD
//   anchor
//   anchor-edge SUBTREE-SIZE BASE64-HASH     (one per subtree, largest first)
//
// Everything that reads a checkpoint note reads it as one. A walk of what
// remains continues the chain from HEAD (the first entry kept must link to it)
// and the tree from the edge, so later checkpoints keep the ledger's origin
// and a size that counts the deleted entries, and stay provably consistent
// with the ones taken before the deletion at or after the anchor's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/checkpoint.h"
#include "audit/walk.h"
#include "ledger/failure.h"
#include "tlog/merkle.h"
#include "tlog/note.h"

namespace ledger::audit {

// The extension line that marks a note as an anchor.
inline constexpr std::string_view kAnchorExtension = "anchor";
// The extension lines of the edge: "anchor-edge SIZE BASE64".
inline constexpr std::string_view kEdgeExtension = "anchor-edge ";

struct Anchor {
  // The note read as a checkpoint: `entries` its size, `head` its chain head,
  // `first` the first entry a default origin names; `note` is set.
  Checkpoint checkpoint;
  tlog::TreeEdge edge;  // the right edge of the tree of its `size()` leaves

  std::uint64_t size() const { return checkpoint.entries; }
  const std::string& head() const { return checkpoint.head; }
  const tlog::TreeNote& note() const { return *checkpoint.note; }

  bool operator==(const Anchor&) const = default;
};

// The extension lines, after the chain-head line, that make a note of the
// tree whose edge is `edge` an anchor.
std::vector<std::string> anchor_extensions(const tlog::TreeEdge& edge);

// Reads an anchor from a checkpoint already read (parse_any_checkpoint). It
// must be a note marked as an anchor, with a chain-head line, whose edge is a
// tree edge whose sizes add up to the note's size and whose root is the
// note's root. Anything else fails with kind kInvalidArgument and a one-line
// reason.
Result<Anchor> anchor_of(Checkpoint checkpoint);
// The same, from the note's text.
Result<Anchor> parse_anchor(std::string_view text);

// The chain that a walk of the file kept after the anchor continues: no line
// read yet, the anchor's head as the link its first entry must carry.
Chain chain_after(const Anchor& anchor);

// The checkpoint of an intact walk that continued `anchor` (chain_after): as
// checkpoint_of, with the entries counting the anchor's and, when the walk
// passed no complete entry, the anchor's head.
Checkpoint checkpoint_after(const Chain& chain, const Anchor& anchor);

// A checkpoint to be checked against a file kept after `anchor`: a note of the
// same origin, at least as large as the anchor (an older one covers entries
// the file no longer holds). Fails with kind kInvalidArgument and a one-line
// reason; `what` is what the caller calls the checkpoint ("the --since checkpoint").
Result<void> check_after_anchor(const Checkpoint& checkpoint, const Anchor& anchor,
                                std::string_view what);
Result<void> check_after_anchor(const tlog::TreeNote& note, const Anchor& anchor,
                                std::string_view what);

}  // namespace ledger::audit
