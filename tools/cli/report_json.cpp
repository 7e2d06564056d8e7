// The JSON forms of the reports (report.h): one object on one line.
#include "cli/report.h"

#include "cli/report_parts.h"
#include "ledger/parser.h"
#include "tlog/encoding.h"
#include "tlog/json.h"

namespace ledger::cli {

using audit::Audit;
using audit::Break;
using audit::BreakKind;
using audit::Chain;
using audit::Checkpoint;
using audit::ErrorKind;
using audit::Hint;
using audit::HintKind;
using audit::Outcome;
using audit::RollbackReason;
using audit::format_checkpoint;
using tlog::JsonWriter;
using tlog::base64_encode;
using tlog::display;

namespace {

// The members after a break's class: the whole object, closed, for a break
// that a checkpoint's own checks found (true); for a break found walking
// lines only its line and offset (false), the caller adding the rest.
bool add_checkpoint_break_json(JsonWriter& w, const Break& b) {
  // Breaks from the checkpoint's own checks put the checkpoint's size in `covered`, what it
  // expected in `expected` and what was found in `signature`.
  if (b.kind == BreakKind::kRewritten) {
    w.field("checkpoint_size", b.covered)
        .field("checkpoint_root", b.expected)
        .field("found_root", b.signature)
        .end_object();
    return true;
  }
  if (b.kind == BreakKind::kWrongHead) {
    w.field("checkpoint_size", b.covered)
        .field("checkpoint_head", b.expected)
        .field("found_head", b.signature)
        .end_object();
    return true;
  }
  // A truncated tree checkpoint reports counts of entries: `offset` holds the entries found.
  // Without a tree, `offset` is the file's size and `covered` the checkpoint's bytes.
  if (b.kind == BreakKind::kTruncated && b.tree) {
    w.field("entries", b.offset).field("checkpoint_size", b.covered).end_object();
    return true;
  }
  if (b.kind == BreakKind::kTruncated) {
    w.field("size", b.offset).field("checkpoint_bytes", b.covered);
    w.end_object();
    return true;
  }
  // Written before the rolled-back test, so every break found walking lines carries its line and
  // offset. Returning false leaves the object open for the caller.
  w.field("line", b.line).field("offset", b.offset);
  if (b.kind == BreakKind::kRolledBack) {
    w.field("checkpoint_bytes", b.covered)
        .field("reason", rollback_name(b.rollback))
        .field("checkpoint_head", b.expected);
    // A found entry's index and signature are added only when the rollback reason is kOtherEntry.
    if (b.rollback == RollbackReason::kOtherEntry) {
      w.field("found_index", b.index).field("found_signature", b.signature);
    }
    w.end_object();
    return true;
  }
  return false;
}

// A break's object, named `name` (an array's element when empty).
// With `file`, the segment its position is in.
void add_break_json(JsonWriter& w, const Break& b, std::string_view name = "break",
                    std::string_view file = {}) {
  // "file" follows "class" directly, and an empty `file` writes no "file" member.
  w.begin_object(name).field("class", break_name(b.kind));
  if (!file.empty()) w.field("file", file);
  // When true the object is already closed, so nothing more may be written to it.
  if (add_checkpoint_break_json(w, b)) return;
  w.field("index", b.index);
  // Kinds without a case get only "index" beyond the common members.
  switch (b.kind) {
    case BreakKind::kInvalidUtf8:
      w.field("column", b.column);
      break;
    case BreakKind::kNotEntry:
      w.field("column", b.column).field("reason", describe(b.parse_error));
      break;
    case BreakKind::kLinkBroken:
      w.field("expected_prev_hash", b.expected).field("found_prev_hash", b.prev_hash);
      break;
    case BreakKind::kContentAltered:
      w.field("stored_signature", b.signature).field("recomputed_signature", b.expected);
      break;
    case BreakKind::kBadTimestamp:
      w.field("timestamp", b.timestamp);
      break;
    case BreakKind::kNonCanonical:
      w.field("column", b.column);
      break;
    case BreakKind::kLinkTooOld:
      w.field("found_prev_hash", b.prev_hash)
          .field("linked_line", b.linked_line)
          .field("window", b.window);
      break;
    case BreakKind::kTornTail:
      // The torn tail's byte count, column and reason, the reason taken from torn_reason.
      w.field("bytes", b.length).field("column", b.column).field("reason", torn_reason(b));
      break;
    default:
      break;
  }
  w.end_object();
}

// verify --all: "all_breaks": {"count", "by_class", "breaks", "listed_all",
// "last_line", "verified": [[first, last], ...], "error" when the walk stopped};
// with `files`, "file" in each break, "verified_files" and "last_file".
void add_all_breaks_json(JsonWriter& w, const audit::BreakSummary& summary,
                         const BreakFiles* files = nullptr) {
  // "by_class" names only the kinds with a nonzero count. Each position k is cast to a BreakKind,
  // so by_kind must be ordered by the enum's values.
  w.begin_object("all_breaks").field("count", summary.count).begin_object("by_class");
  for (std::size_t k = 0; k < summary.by_kind.size(); ++k) {
    if (summary.by_kind[k] > 0) w.field(break_name(static_cast<BreakKind>(k)), summary.by_kind[k]);
  }
  w.end_object().begin_array("breaks");
  for (std::size_t k = 0; k < summary.breaks.size(); ++k) {
    // files->breaks is read by the same index as summary.breaks, so it needs at least as many
    // elements.
    add_break_json(w, summary.breaks[k], {}, files != nullptr ? files->breaks[k] : "");
  }
  w.end_array()
      .bool_field("listed_all", summary.listed_all)
      .field("last_line", summary.last_line)
      .begin_array("verified");
  for (const audit::LineRange& range : summary.verified) {
    const std::string_view element{};
    w.begin_array(element).field(element, range.first).field(element, range.last).end_array();
  }
  w.end_array();
  if (files != nullptr) {
    w.begin_array("verified_files");
    // Names follow the order of summary.verified, one per range.
    for (const std::string_view name : files->verified) w.field({}, name);
    w.end_array().field("last_file", files->last_line);
    // "error_file" is written only when some segment could not be read.
    if (!files->unread.empty()) w.field("error_file", files->unread);
  }
  if (!summary.error.empty()) w.field("error", summary.error);
  w.end_object();
}

void add_non_canonical_json(JsonWriter& w, const Chain& chain) {
  // With no non-canonical entries the member is left out entirely, not written as zero.
  if (chain.non_canonical == 0) return;
  w.begin_object("non_canonical")
      .field("entries", chain.non_canonical)
      .field("first_line", chain.first_non_canonical)
      .end_object();
}

// Every hint has "kind" and "line"; the switch adds the fields that its kind uses.
void add_hint_json(JsonWriter& w, const Hint& h) {
  w.begin_object().field("kind", hint_name(h.kind)).field("line", h.line);
  switch (h.kind) {
    case HintKind::kTornThenAppended:
      w.field("column", h.column);
      break;
    case HintKind::kFork:
    case HintKind::kDuplicate:
      w.field("other_line", h.other_line);
      break;
    case HintKind::kIndexGap:
    case HintKind::kIndexRepeat:
      w.field("expected", h.expected).field("found", h.found);
      break;
    default:
      break;
  }
  w.end_object();
}

void add_checkpoint_json(JsonWriter& w, std::string_view name, const Checkpoint& checkpoint,
                         bool signature_unchecked = false) {
  // A checkpoint note is written with its origin, size, base64 root and head. Otherwise the
  // checkpoint-line fields are written.
  if (checkpoint.note) {
    w.begin_object(name)
        .field("origin", checkpoint.note->origin)
        .field("size", checkpoint.note->size)
        .field("root", base64_encode(checkpoint.note->root));
    // "head" appears only when the note yields a chain head.
    if (const auto head = checkpoint.note->chain_head()) w.field("head", *head);
    if (signature_unchecked) w.field("signature", "not-checked");
    w.end_object();
    return;
  }
  w.begin_object(name)
      .field("lines", checkpoint.lines)
      .field("bytes", checkpoint.bytes)
      .field("index", checkpoint.index)
      .field("head", checkpoint.head)
      .field("entries", checkpoint.entries);
  // An empty `first` is written as null, not as an empty string.
  if (checkpoint.first.empty()) {
    w.null_field("first");
  } else {
    w.field("first", checkpoint.first);
  }
  // Only the "since" object carries the legacy-line notice; "checkpoint_fields" does not.
  if (name == "since") w.field("notice", kLineFormNotice);
  w.end_object();
}

// The anchor the file continues; for an intact file, also what
// verify_integrity() says of the file alone, without the entries deleted.
void add_anchor_json(JsonWriter& w, const SinceCheckpoint& after, const Audit& audit) {
  // The anchor must be a note: `note` is dereferenced without a test.
  const auto& note = *after.checkpoint.note;
  w.begin_object("after")
      .field("origin", note.origin)
      .field("size", note.size)
      .field("root", base64_encode(note.root))
      .field("head", after.checkpoint.head);
  if (signature_not_checked(after)) w.field("signature", "not-checked");
  // The file-alone verdict is given only for an intact audit.
  if (audit.outcome == Outcome::kIntact) {
    w.field("verify_integrity", file_alone_intact(after, audit) ? "intact" : "broken");
  }
  w.end_object();
}

// An error reported instead of a result: its class by name, and what is wrong.
std::string error_json(std::string_view command, std::string_view file, ErrorKind kind,
                       std::string_view message) {
  JsonWriter w;
  w.field("command", command)
      .field("file", file)
      .field("status", "error")
      .field("error", error_name(kind))
      .field("message", message);
  // finish() yields the one-line object; the line feed ends it for printing.
  return w.finish() + "\n";
}

}  // namespace

std::string signature_json(std::string_view command, std::string_view file,
                           std::optional<std::string_view> path, std::string_view key, bool missing) {
  JsonWriter w;
  w.field("command", command).field("file", file).field("status", "broken");
  // The class is a fixed string rather than a BreakKind name.
  w.begin_object("break").field("class", "checkpoint-signature");
  // A checkpoint given as text has no path, so "checkpoint" is null.
  if (path) {
    w.field("checkpoint", *path);
  } else {
    w.null_field("checkpoint");
  }
  w.field("key", key)
      .field("reason", missing ? "missing" : "invalid")
      .end_object();
  return w.finish() + "\n";
}

std::string bad_checkpoint_json(std::string_view command, std::string_view file,
                                std::string_view path, const Failure& failure) {
  // The message is bad_checkpoint_text's line, so the text and JSON forms say the same.
  return error_json(command, file, ErrorKind::kBadCheckpoint, bad_checkpoint_text(path, failure));
}

std::string bad_anchor_json(std::string_view command, std::string_view file,
                            std::string_view message) {
  // Anchor errors share the bad-checkpoint error class; only `message` tells them apart.
  return error_json(command, file, ErrorKind::kBadCheckpoint, message);
}

std::string head_json(std::string_view command, std::string_view file, const ChainHead& head) {
  JsonWriter w;
  w.field("command", command)
      .field("file", file)
      .field("status", "ok")
      .field("head", head.head)
      .field("next_index", head.count);
  return w.finish() + "\n";
}

std::string head_error_json(std::string_view command, std::string_view file, ErrorKind kind,
                            const Failure& failure) {
  return error_json(command, file, kind, head_error_message(kind, failure));
}

std::string all_breaks_json(const audit::BreakSummary& summary, const BreakFiles& files) {
  JsonWriter w;
  add_all_breaks_json(w, summary, &files);
  // The member alone, without the object's braces around it.
  const std::string object = w.finish();
  // finish() returns "{...}", and characters 1 to size-2 drop both braces. {"all_breaks":{...}}
  // becomes ,"all_breaks":{...}, ready to be placed after the last member of another object.
  std::string member(1, ',');
  member.append(object, 1, object.size() - 2);
  return member;
}

std::string audit_json(std::string_view command, std::string_view file, const Audit& audit,
                       const std::optional<SinceCheckpoint>& since,
                       const std::optional<Checkpoint>& made,
                       const std::optional<SinceCheckpoint>& after) {
  JsonWriter w;
  w.field("command", command).field("file", file);
  // Members go in this order: command, file, since, after, then status and the outcome's fields.
  if (since) add_checkpoint_json(w, "since", since->checkpoint, signature_not_checked(*since));
  if (after) add_anchor_json(w, *after, audit);
  const Chain& chain = audit.chain;
  switch (audit.outcome) {
    case Outcome::kIntact:
      w.field("status", "intact")
          .field("entries", chain.entries)
          .field("last_line", chain.lines)
          .field("bytes", chain.end)
          .field("head", chain.head);
      // The unfinished last line is reported only for an intact file.
      if (audit.unfinished) {
        w.begin_object("unfinished")
            .field("line", audit.unfinished->line)
            .field("offset", audit.unfinished->offset)
            .field("bytes", audit.unfinished->bytes)
            .end_object();
      }
      add_non_canonical_json(w, chain);
      if (audit.branches) add_forks_json(w, *audit.branches);
      if (made) {
        // "checkpoint" holds the note's own text, or for a line checkpoint the line
        // format_checkpoint builds; its fields follow under "checkpoint_fields".
        w.field("checkpoint", made->note ? made->note->text : format_checkpoint(*made));
        add_checkpoint_json(w, "checkpoint_fields", *made);
      }
      break;
    case Outcome::kBroken:
      w.field("status", "broken");
      add_break_json(w, *audit.break_found);
      // "verified" and the non-canonical count are written only when walk_break holds for the
      // break.
      if (walk_break(*audit.break_found)) {
        w.begin_object("verified")
            .field("entries", chain.entries)
            .field("head", chain.head)
            .end_object();
        add_non_canonical_json(w, chain);
      }
      // A broken report always has "hints", empty when there are none; "hints_error" is added when
      // diagnosis failed.
      w.begin_array("hints");
      for (const Hint& h : audit.hints) add_hint_json(w, h);
      w.end_array();
      if (!audit.diagnosis_error.empty()) w.field("hints_error", audit.diagnosis_error);
      if (audit.all_breaks) add_all_breaks_json(w, *audit.all_breaks);
      break;
    case Outcome::kError:
      w.field("status", "error").field("error", error_name(audit.error_kind));
      // For another ledger the message is fixed and "file_first" shows the file's first line; any
      // other kind reads `audit.error`, so it must be set.
      if (audit.error_kind == ErrorKind::kOtherLedger) {
        w.field("message", kOtherLedgerText).field("file_first", audit.other_first);
      } else {
        w.field("message", audit.error->message());
      }
      break;
  }
  return w.finish() + "\n";
}

}  // namespace ledger::cli
