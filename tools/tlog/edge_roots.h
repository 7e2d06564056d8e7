// The roots of the subtrees a proof needs, in a tree whose first leaves are
// known only by the tree's right edge at their number: a ledger whose oldest
// entries were deleted after an anchor kept that edge.
#pragma once

#include <cstdint>
#include <vector>

#include "ledger/failure.h"
#include "tlog/merkle.h"

namespace ledger::tlog {

class EdgeSubtreeRoots {
 public:
  // The roots of `spans` (disjoint) in the tree whose leaves before the size
  // of `base` (is_tree_edge) have that edge. Each span must begin at or after
  // that size, or cover exactly some of the edge's subtrees and then leaves
  // after it; otherwise its root cannot be known, and that fails with kind
  // kInvalidArgument.
  static Result<EdgeSubtreeRoots> make(std::vector<LeafSpan> spans, const TreeEdge& base);

  // Leaf number `index`, at or after the base's size; each index once, in
  // increasing order.
  void add(std::uint64_t index, const Hash& leaf);
  // Once every leaf up to the last span's end has been added: the roots, in
  // the order of the spans given.
  std::vector<Hash> roots() const;

 private:
  EdgeSubtreeRoots() = default;

  std::vector<LeafSpan> spans_;
  std::vector<TreeBuilder> trees_;  // each span's tree so far
};

}  // namespace ledger::tlog
