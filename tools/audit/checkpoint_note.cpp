/*
 * Builds checkpoint notes from an intact audit's chain and walked Merkle tree. make_checkpoint
 * takes the line form (continuing from the anchor when the audit did), requires the tree to cover
 * exactly its entries, and formats a note body with the chain-head line first and then the given
 * extensions. It signs the body when a key is given and parses the text back into the checkpoint's
 * note. make_anchor runs the same path with the tree's edge as extensions and refuses a result
 * that anchor_of cannot read.
 */
#include "audit/checkpoint_note.h"

#include <utility>

#include "tlog/note.h"

namespace ledger::audit {

using tlog::TreeNote;

bool is_checkpoint_origin(std::string_view origin) {
  // A name that tlog::is_origin accepts is still refused when it starts with kCheckpointTag.
  return tlog::is_origin(origin) && !origin.starts_with(kCheckpointTag);
}

Result<Checkpoint> make_checkpoint(const Audit& audit, const std::optional<std::string>& origin,
                                   const std::optional<tlog::SignerKey>& key,
                                   std::string_view origin_option,
                                   const std::vector<std::string>& extensions) {
  Checkpoint made = audit.after ? checkpoint_after(audit.chain, *audit.after) : checkpoint_of(audit.chain);
  // The note's size and root must describe one tree, so the root must exist and tree_size must
  // equal the chain's entry count.
  if (!audit.tree_root || audit.tree_size != made.entries) {
    return fail(Failure::internal("the tree walked does not cover the checkpoint's entries"));
  }
  // Only the default origin needs a first entry; an anchor supplies its own, so an empty ledger
  // after an anchor passes.
  if (!origin && !audit.after && made.first.empty()) {
    return fail(Failure::invalid_argument(
        "the ledger has no entry yet, so no default origin (it comes from the first entry); "
        "give " + std::string(origin_option)));
  }
  std::vector<std::string> lines{std::string(tlog::kHeadExtension) + made.head};
  lines.insert(lines.end(), extensions.begin(), extensions.end());
  // After an anchor the first entry is gone: the ledger's origin is the anchor's.
  const std::string kept_origin =
      origin ? *origin : audit.after ? audit.after->note().origin : tlog::default_origin(made.first);
  const std::string body = tlog::format_note_body(kept_origin, made.entries, *audit.tree_root, lines);
  std::string text = body;
  if (key) {
    auto signed_text = tlog::sign_note(body, *key);
    if (!signed_text) return fail(std::move(signed_text).error());
    text = std::move(*signed_text);
  }
  // Parsing the final text back gives the checkpoint its note, and a parse failure passes on as
  // the result.
  auto note = tlog::parse_note(text);
  if (!note) return fail(std::move(note).error());
  made.note = std::move(*note);
  return made;
}

Result<Checkpoint> make_anchor(const Audit& audit, const std::optional<std::string>& origin,
                               const tlog::SignerKey& key, std::string_view origin_option) {
  auto made = make_checkpoint(audit, origin, key, origin_option, anchor_extensions(audit.tree_edge));
  if (!made) return made;
  // What is signed must read back as the anchor of the tree walked.
  if (auto read = anchor_of(*made); !read) {
    return fail(Failure::internal("the anchor made does not read back: " + read.error().message()));
  }
  return made;
}

}  // namespace ledger::audit
