/*
 * Loads the inputs other than the ledger: signer and verifier keys, checkpoints, anchors and
 * checkpoint notes. Each one is read through read_input, which caps its bytes, and the text then
 * goes to the matching parser. load_anchor and load_tree_note build on load_any_checkpoint and
 * turn its failures into whole printable lines through input_error_text. load_checked_anchor adds
 * an optional signature check through since_signature. It prints its own errors and returns only
 * an exit status when it fails.
 */
#include "cli/inputs.h"

#include "ledger/platform.h"
#include "tlog/json.h"

namespace ledger::cli {

using audit::Checkpoint;
using audit::parse_any_checkpoint;
using tlog::JsonWriter;
using tlog::SignatureCheck;
using tlog::SignerKey;
using tlog::TreeNote;
using tlog::VerifierKey;
using tlog::check_note_signature;
using tlog::display;
using tlog::kMaxNoteLength;
using tlog::parse_signer;
using tlog::parse_verifier;
namespace {


// The size is checked here against `limit` as well, so an input that is too long fails as
// kInvalidArgument ("longer than N bytes") and not with the kind of the read. A text of exactly
// `limit` bytes passes.
Result<std::string> read_input(std::string_view path, std::size_t limit) {
  auto text = platform::read_small_file(path, limit);
  if (!text) return fail(std::move(text).error());
  if (text->size() > limit) {
    return fail(Failure::invalid_argument("longer than " + std::to_string(limit) + " bytes"));
  }
  return text;
}

}  // namespace

Result<SignerKey> load_signer(std::string_view path) {
  auto text = read_input(path, tlog::kMaxKeyText);
  if (!text) return fail(std::move(text).error());
  return parse_signer(*text);
}

Result<VerifierKey> load_verifier(std::string_view path) {
  auto text = read_input(path, tlog::kMaxKeyText);
  if (!text) return fail(std::move(text).error());
  return parse_verifier(*text);
}

Result<Checkpoint> load_any_checkpoint(std::string_view path) {
  // Checkpoints are capped at the note length limit, while keys use kMaxKeyText.
  auto text = read_input(path, kMaxNoteLength);
  if (!text) return fail(std::move(text).error());
  return parse_any_checkpoint(*text);
}

Result<audit::Anchor> load_anchor(std::string_view path) {
  auto checkpoint = load_any_checkpoint(path);
  // A load failure is rewrapped as a Result<Anchor>, so failures from both the load and anchor_of
  // reach the one error path below.
  auto anchor = checkpoint ? audit::anchor_of(std::move(*checkpoint))
                           : Result<audit::Anchor>(fail(std::move(checkpoint).error()));
  if (!anchor) {
    std::string text = input_error_text("anchor", path, anchor.error());
    // The kind survives the rewording: kIo stays kIo and anything else becomes kInvalidArgument.
    // The message becomes a whole line such as "PATH: malformed anchor: ...".
    return fail(anchor.error().kind() == FailureKind::kIo ? Failure::io(std::move(text))
                                                           : Failure::invalid_argument(std::move(text)));
  }
  return anchor;
}

std::expected<audit::Anchor, int> load_checked_anchor(std::string_view path,
                                                      const std::optional<std::string>& pub,
                                                      const Printer& print) {
  auto anchor = load_anchor(path);
  // print.error returns the exit status for what it printed, and that status becomes the
  // unexpected value.
  if (!anchor) return std::unexpected(print.error(anchor.error().message()));
  // Without --pub the anchor is returned with no signature check.
  if (!pub) return std::move(*anchor);
  auto key = load_verifier(*pub);
  if (!key) return std::unexpected(print.error(input_error_text("verifier key", *pub, key.error())));
  // A failure here means the check itself could not run, not that the signature is bad, hence the
  // kInternalError prefix.
  auto check = since_signature(anchor->checkpoint, *key);
  if (!check) {
    return std::unexpected(print.error(std::string(kInternalError) + ": " + check.error().message()));
  }
  if (*check == SignatureCheck::kValid) return std::move(*anchor);
  std::string text =
      signature_text(path, tlog::format_verifier(*key), *check == SignatureCheck::kMissing);
  // Drops the line feed that signature_text always appends.
  text.pop_back();
  print.err(text);
  return std::unexpected(kExitBroken);
}

Result<SignatureCheck> since_signature(const Checkpoint& checkpoint, const VerifierKey& key) {
  // Only the note form carries signatures, so a checkpoint without a note reports kMissing instead
  // of failing.
  if (!checkpoint.note) return SignatureCheck::kMissing;
  return check_note_signature(*checkpoint.note, key);
}

Result<TreeNote> load_tree_note(std::string_view path) {
  auto checkpoint = load_any_checkpoint(path);
  if (!checkpoint) {
    return fail(Failure::invalid_argument(input_error_text("checkpoint", path, checkpoint.error())));
  }
  // A checkpoint line of the earlier form parses but has no note, so there is no tree for a proof.
  if (!checkpoint->note) {
    return fail(Failure::invalid_argument(
        display(path) + ": a checkpoint line of the earlier form has no tree; make a new checkpoint"));
  }
  return std::move(*checkpoint->note);
}

std::string input_error_text(std::string_view what, std::string_view path, const Failure& failure) {
  // For example, what "anchor" with a kIo failure gives "PATH: cannot read the anchor: MESSAGE",
  // and any other kind gives "PATH: malformed anchor: MESSAGE".
  return display(path) +
         (failure.kind() == FailureKind::kIo ? ": cannot read the " : ": malformed ") +
         std::string(what) + ": " + failure.message();
}

std::string input_error_json(std::string_view command, std::string_view file,
                             std::string_view message) {
  JsonWriter w;
  // The fields are written in this order, and status and error are fixed as "error" and
  // "bad-input".
  w.field("command", command)
      .field("file", file)
      .field("status", "error")
      .field("error", "bad-input")
      .field("message", message);
  // The line feed makes the report a complete output line.
  return w.finish() + "\n";
}

}  // namespace ledger::cli
