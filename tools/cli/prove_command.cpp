// prove: an inclusion proof of one entry line, or a consistency proof between
// two checkpoint notes, made from the ledger file.
#include <variant>

#include "audit/file_proof.h"
#include "audit/ledger_input.h"
#include "audit/segments.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/printer.h"
#include "cli/report.h"
#include "ledger/platform.h"
#include "tlog/json.h"
#include "tlog/proof.h"

namespace ledger::cli {
using audit::prove_for_notes;

using tlog::TreeNote;
using tlog::display;
using tlog::format_proof;
namespace {

// The checkpoints a proof is made for: `note` (--checkpoint) and, for a
// consistency proof, the older `old` (--from); `after`, the anchor FILE
// continues (--after).
struct ProofNotes {
  TreeNote note;
  std::optional<TreeNote> old;
  // Set only in run_prove after load_proof_anchor accepts it; load_proof_notes always leaves it
  // empty.
  std::optional<audit::Anchor> after;
};

// The --after anchor of the proof's notes: of their origin, checked with
// --pub, and no larger than what is proven; else the exit status of what was
// printed instead.
std::expected<audit::Anchor, int> load_proof_anchor(const CommandLine& line,
                                                    const std::optional<std::uint64_t>& entry,
                                                    const ProofNotes& notes, const Printer& print) {
  // --after is dereferenced unchecked, since run_prove calls this only when --after is on the
  // line.
  auto anchor = load_checked_anchor(*line.text("--after"), line.text("--pub"), print);
  if (!anchor) return anchor;
  // Each refusal is printed here, and only its exit status is returned.
  const auto refuse = [&](const std::string& text) { return std::unexpected(print.error(text)); };
  // The anchor is checked against the --checkpoint note, and the string names that note in the
  // message.
  if (auto checked = audit::check_after_anchor(notes.note, *anchor, "the --checkpoint checkpoint");
      !checked) {
    return refuse(checked.error().message());
  }
  // A consistency proof from below the anchor needs entries that are deleted: --from of size 5
  // with an anchor of size 10 is refused, while sizes of 10 and up pass.
  if (notes.old && notes.old->size < anchor->size()) {
    return refuse("the --from checkpoint (size " + std::to_string(notes.old->size) +
                  ") is older than the anchor (size " + std::to_string(anchor->size()) +
                  "), whose entries are deleted: keep the proof from it to the anchor, made before "
                  "the deletion with 'prove --from OLD --checkpoint ANCHOR FILE', beside this one "
                  "from the anchor");
  }
  // The same holds for an inclusion proof: with an anchor of size 10, entry 3 is refused and entry
  // 10 passes.
  if (entry && *entry < anchor->size()) {
    return refuse("entry " + std::to_string(*entry) + " is below the anchor (size " +
                  std::to_string(anchor->size()) + "): it was deleted");
  }
  return anchor;
}

Result<ProofNotes> load_proof_notes(const CommandLine& line) {
  // --checkpoint is dereferenced unchecked; check_prove refuses a line that lacks it.
  auto note = load_tree_note(*line.text("--checkpoint"));
  if (!note) return fail(std::move(note).error());
  ProofNotes notes{std::move(*note), std::nullopt, std::nullopt};
  const auto from = line.text("--from");
  // Without --from this is an inclusion proof, and `old` stays empty.
  if (!from) return notes;
  auto old = load_tree_note(*from);
  if (!old) return fail(std::move(old).error());
  // The two notes must name the same origin before their sizes are compared.
  if (old->origin != notes.note.origin) {
    return fail(Failure::invalid_argument("the checkpoints have different origins: " +
                                          display(old->origin) + " and " +
                                          display(notes.note.origin)));
  }
  // Equal sizes pass: --from 5 with --checkpoint 5 is accepted, while 8 with 5 is refused.
  if (old->size > notes.note.size) {
    return fail(Failure::invalid_argument(
        "the --from checkpoint (size " + std::to_string(old->size) +
        ") is not older than the --checkpoint one (size " + std::to_string(notes.note.size) + ")"));
  }
  notes.old = std::move(*old);
  return notes;
}

// FILE no longer gives the root of `note`, the checkpoint `which` names.
int refuse(const Printer& print, std::string_view path, std::string_view which, const TreeNote& note) {
  // With note.size 3 the line reads "PATH: its first 3 entry lines no longer give the checkpoint's
  // root hash: no proof".
  print.err(display(path) + ": its first " + std::to_string(note.size) +
            (note.size == 1 ? " entry line" : " entry lines") + " no longer give the " +
            std::string(which) + " root hash: no proof");
  // kExitBroken is returned rather than an error status, because the file was read and no longer
  // matches.
  return kExitBroken;
}

// The file the proof is made from: the ledger, or with --segments the
// concatenation of its segments.
struct ProofInput {
  platform::File file;
  // Set only with --segments; it lets positions in the joined file be mapped back to a segment.
  std::optional<audit::Concatenation> whole;
};

Result<ProofInput> open_proof_input(const CommandLine& line) {
  if (line.has("--segments")) {
    // Every operand is a segment, in the order given.
    auto whole = audit::concatenate_segments(line.operands);
    if (!whole) {
      const audit::SegmentFailure& failure = whole.error();
      // failure.segment indexes the operands and names the segment that failed, and `opened` tells
      // a read failure from an open failure.
      return fail(Failure::io(display(line.operands[failure.segment]) +
                              (failure.failure.opened ? ": cannot read: " : ": cannot open: ") +
                              failure.failure.failure.message()));
    }
    // The file is moved out before the Concatenation is kept, because `whole` is then stored
    // without it.
    platform::File file = std::move(whole->file);
    return ProofInput{std::move(file), std::move(*whole)};
  }
  // Without --segments, only the first operand is opened.
  const std::string& path = line.operands[0];
  auto input = audit::open_ledger_input(path);
  if (!input) {
    return fail(Failure::io(display(path) +
                            (input.error().opened ? ": cannot read: " : ": cannot open: ") +
                            input.error().failure.message()));
  }
  return ProofInput{std::move(input->file), std::nullopt};
}

}  // namespace

Result<void> check_prove(const CommandLine& line) {
  // has() results that compare equal mean both or neither were given, and both cases are refused
  // alike.
  if (line.has("--entry") == line.has("--from")) {
    return usage_error("prove takes one of --entry N and --from OLD");
  }
  if (!line.has("--checkpoint")) return usage_error("prove needs --checkpoint");
  if (line.has("--pub") && !line.has("--after")) {
    return usage_error("--pub checks the signature of an --after anchor");
  }
  return {};
}

int run_prove(const CommandLine& line, const Io& io) {
  const Printer print(io, false);
  // The first operand names the ledger in messages, even with --segments; only breaks are renamed
  // to their own segment below.
  const std::string& path = line.operands[0];
  const std::optional<std::uint64_t> index = line.number("--entry");
  auto notes = load_proof_notes(line);
  if (!notes) return print.error(notes.error().message());
  // The anchor is loaded after the notes, because its size is compared with theirs.
  if (line.has("--after")) {
    auto anchor = load_proof_anchor(line, index, *notes, print);
    if (!anchor) return anchor.error();
    notes->after = std::move(*anchor);
  }
  const TreeNote& note = notes->note;
  // Entries count from zero: a tree of size 5 holds entries 0 to 4, and 5 is refused.
  if (index && *index >= note.size) {
    return print.error("entry " + std::to_string(*index) +
                       " is not in the checkpoint's tree of size " + std::to_string(note.size));
  }
  // The ledger is opened only after the notes, the anchor and the entry have all passed.
  auto opened = open_proof_input(line);
  if (!opened) return print.error(opened.error().message());
  const std::optional<TreeNote>& old = notes->old;
  const std::optional<audit::Anchor>& after = notes->after;
  // old and after are passed as pointers, nullptr when they are absent.
  auto made = prove_for_notes(opened->file, note, index, old ? &*old : nullptr, nullptr,
                              after ? &*after : nullptr);
  if (!made) return print.error(display(path) + ": cannot read: " + made.error().message());
  // The chain of the lines the proof is about does not hold: no proof of them.
  if (made->break_found) {
    audit::Break found = *made->break_found;
    std::string_view file = path;
    if (opened->whole) {
      // A break's line and offset count within the joined file; segment_position turns them into
      // the segment's own, and that segment's operand replaces the file name.
      const audit::SegmentPosition at = segment_position(*opened->whole, found.line, found.offset);
      file = line.operands[at.segment];
      found.line = at.line;
      found.offset = at.offset;
    }
    print.err(break_summary(file, found) + ": no proof");
    return kExitBroken;
  }
  // `refused` points at the note whose root the file no longer gives, and comparing its address
  // with &note tells which note it is.
  if (made->refused != nullptr) {
    return refuse(print, path, made->refused == &note ? "checkpoint's" : "--from checkpoint's",
                  *made->refused);
  }
  // Whichever proof the variant holds is formatted by the format_proof overload for its type.
  print.out(std::visit([](const auto& proof) { return format_proof(proof); }, *made->proof) + "\n");
  return kExitIntact;
}

}  // namespace ledger::cli
