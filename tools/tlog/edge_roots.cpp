/*
 * Computes the roots of the subtrees a proof needs when the tree's first leaves survive only as a
 * right edge of (size, hash) subtrees. make seeds one TreeBuilder per span with the edge subtrees
 * that lie wholly inside that span, and fails if a subtree straddles the span's bounds. add then
 * sends each later leaf to the builder of the span holding it, and roots reads every builder's
 * root. Calls go in this order: make, then add for increasing indices, then roots once the last
 * span's leaves are in.
 */
#include "tlog/edge_roots.h"

#include <algorithm>
#include <utility>

namespace ledger::tlog {

namespace {

// The tree of the edge's subtrees within `span`, which must cover its part
// before the edge's end exactly.
Result<TreeBuilder> seeded_tree(const LeafSpan& span, const TreeEdge& base) {
  // The builder counts from the span's own start, so leaf numbers inside it are relative to
  // span.begin.
  TreeBuilder tree;
  // Edge subtrees lie side by side from leaf 0. With edge {8,2,1} (size 11), they cover [0,8),
  // [8,10) and [10,11). The span [8,13) takes the last two subtrees, while [4,13) fails because
  // [0,8) straddles its start.
  std::uint64_t begin = 0;
  std::uint64_t covered_end = span.begin;
  for (const auto& [size, hash] : base) {
    const std::uint64_t end = begin + size;
    const bool inside = begin >= span.begin && end <= span.end;
    const bool apart = end <= span.begin || begin >= span.end;
    if (!inside && !apart) {
      return fail(Failure::invalid_argument(
          "the proof needs the root of leaves the anchor keeps no hash of"));
    }
    if (inside) {
      // Inside subtrees come in strictly decreasing sizes, so adding them merges nothing and
      // leaves the builder's stack as they are.
      tree.add_subtree(size, hash);
      covered_end = end;
    }
    begin = end;
  }
  // When the span starts inside the edge's leaves, the subtrees it takes must run without a gap up
  // to the edge's end or the span's end, whichever comes first. A span starting at or after the
  // edge's size skips this check and gets an empty builder.
  if (span.begin < begin && covered_end != std::min(begin, span.end)) {
    return fail(Failure::invalid_argument(
        "the proof needs the root of leaves the anchor keeps no hash of"));
  }
  return tree;
}

}  // namespace

Result<EdgeSubtreeRoots> EdgeSubtreeRoots::make(std::vector<LeafSpan> spans, const TreeEdge& base) {
  EdgeSubtreeRoots roots;
  for (const LeafSpan& span : spans) {
    auto tree = seeded_tree(span, base);
    // The first span whose root cannot be known fails the whole make, and no partial object is
    // returned.
    if (!tree) return fail(std::move(tree).error());
    roots.trees_.push_back(std::move(*tree));
  }
  roots.spans_ = std::move(spans);
  return roots;
}

// The scan is linear over the spans. A leaf that falls in no span is dropped, which is how leaves
// between proof spans are skipped.
void EdgeSubtreeRoots::add(std::uint64_t index, const Hash& leaf) {
  for (std::size_t k = 0; k < spans_.size(); ++k) {
    if (spans_[k].begin <= index && index < spans_[k].end) {
      trees_[k].add_leaf(leaf);
      return;
    }
  }
}

std::vector<Hash> EdgeSubtreeRoots::roots() const {
  std::vector<Hash> out;
  out.reserve(trees_.size());
  // A span that has had no edge subtree and no leaf gives the empty tree's hash, because root()
  // returns kEmptyTreeHash on an empty stack.
  for (const TreeBuilder& tree : trees_) out.push_back(tree.root());
  return out;
}

}  // namespace ledger::tlog
