/*
 * Walks a ledger file from its start, giving each entry's leaf hash to a TreeBuilder (the full
 * root and, with old_size, the root at that size) and to ProofRoots, which keeps only the subtree
 * roots the requested proof needs. prove_from_file runs that walk and stops it at the requested
 * size. prove_for_notes compares the roots it gives with the notes' roots and turns them into an
 * inclusion or consistency proof, or names the note refused.
 */
#include "audit/file_proof.h"

#include <utility>
#include <variant>

#include "tlog/edge_roots.h"

namespace ledger::audit {

using tlog::consistency_spans;
using tlog::EdgeSubtreeRoots;
using tlog::Hash;
using tlog::inclusion_spans;
using tlog::SubtreeRoots;
using tlog::TreeBuilder;

namespace {

// The proof's subtree roots, as its leaves stream past: after an anchor,
// from the anchor's edge and the leaves after it.
class ProofRoots {
 public:
  static Result<ProofRoots> make(const ProofRequest& request) {
    // A requested entry selects an inclusion proof; otherwise a consistency proof from old_size,
    // or from 0 when none is given.
    std::vector<tlog::LeafSpan> spans =
        request.entry ? inclusion_spans(*request.entry, request.size)
                      : consistency_spans(request.old_size.value_or(0), request.size);
    if (request.after == nullptr) return ProofRoots(SubtreeRoots(std::move(spans)));
    // After an anchor the roots start from the anchor's edge, and a failure to do so passes on.
    auto based = EdgeSubtreeRoots::make(std::move(spans), request.after->edge);
    if (!based) return fail(std::move(based).error());
    return ProofRoots(std::move(*based));
  }

  void add(std::uint64_t index, const Hash& leaf) {
    std::visit([&](auto& roots) { roots.add(index, leaf); }, roots_);
  }
  std::vector<Hash> roots() const {
    return std::visit([](const auto& roots) { return roots.roots(); }, roots_);
  }

 private:
  explicit ProofRoots(std::variant<SubtreeRoots, EdgeSubtreeRoots> roots) : roots_(std::move(roots)) {}

  std::variant<SubtreeRoots, EdgeSubtreeRoots> roots_;
};

}  // namespace

Result<FileProof> prove_from_file(const platform::File& file, const ProofRequest& request) {
  FileProof out;
  // After an anchor the builder starts from the anchor's edge, so out.leaves starts at the
  // anchor's size and leaf indices continue from it.
  TreeBuilder tree = request.after ? TreeBuilder(request.after->edge) : TreeBuilder();
  out.leaves = tree.size();
  if (request.old_size) tree.watch(*request.old_size);
  auto proof = ProofRoots::make(request);
  if (!proof) return fail(std::move(proof).error());
  WalkOptions options;
  options.cancel = request.cancel;
  // out.leaves before the increment is this leaf's index. Returning false stops the walk; with
  // size 3 from 0 the three calls return true, true, then false.
  options.on_leaf = [&](const Hash& leaf, std::string_view line) {
    if (request.entry && *request.entry == out.leaves) {
      out.leaf = leaf;
      out.line = std::string(line);
    }
    tree.add_leaf(leaf);
    proof->add(out.leaves, leaf);
    return ++out.leaves < request.size;
  };
  WalkOutcome walked;
  // When the anchor already covers the requested size nothing is walked, and `walked` keeps no
  // failure and no break.
  if (request.size > out.leaves) {
    WalkControl control;
    walked = walk_file(file, request.after ? chain_after(*request.after) : Chain{}, options, control);
  }
  // A break after the last leaf asked for is not read: the walk stops there.
  if (walked.failure) return fail(std::move(*walked.failure));
  out.break_found = std::move(walked.break_found);
  out.root = tree.root();
  out.old_root = tree.watched_root();
  // The proof hashes are taken only when the tree is complete; a break leaves them empty.
  if (out.leaves == request.size) out.hashes = proof->roots();
  return out;
}

Result<NoteProof> prove_for_notes(const platform::File& file, const tlog::TreeNote& note,
                                  std::optional<std::uint64_t> entry, const tlog::TreeNote* old,
                                  const std::atomic<bool>* cancel, const Anchor* after) {
  const std::optional<std::uint64_t> old_size = old ? std::optional(old->size) : std::nullopt;
  auto made = prove_from_file(file, ProofRequest{note.size, entry, old_size, cancel, after});
  if (!made) return fail(std::move(made).error());
  NoteProof out;
  // The checks run in order: a break first, then the new note's size and root, then the old note's
  // root; only when all pass is a proof made.
  if (made->break_found) {
    out.break_found = std::move(made->break_found);
  } else if (made->leaves < note.size || made->root != note.root) {
    out.refused = &note;
  } else if (old && made->old_root != old->root) {
    out.refused = old;
  } else if (entry) {
    out.proof = tlog::InclusionProof{*entry, note.size, made->leaf, std::move(made->hashes),
                                     std::move(made->line)};
  } else {
    out.proof = tlog::ConsistencyProof{old->size, note.size, std::move(made->hashes)};
  }
  return out;
}

}  // namespace ledger::audit
