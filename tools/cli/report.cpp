/*
 * Turns audit results into the text the commands print: a verdict line per file, detail lines
 * indented two spaces, and "hint:" and "note:" lines. Tables map each break, hint, error and
 * rollback kind to a short hyphenated name or a title, and the static_assert requires all_filled
 * of each table. audit_text is the main entry. An intact audit gets a summary plus checkpoint,
 * anchor, unfinished-line and non-canonical details; a broken one gets break_text, its hints and
 * any full break list. The smaller functions build the one-line errors and notes other commands
 * print, each led by the displayed file name.
 */
#include "cli/report.h"

#include <array>
#include <cstddef>

#include "cli/report_parts.h"
#include "ledger/parser.h"
#include "tlog/encoding.h"
#include "tlog/enum_table.h"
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
using audit::Unfinished;
using audit::format_checkpoint;
using tlog::EnumTable;
using tlog::JsonWriter;
using tlog::all_filled;
using tlog::base64_encode;
using tlog::display;
using tlog::text_of;

namespace {

constexpr EnumTable<BreakKind> kBreakNames = {"invalid-utf8",    "not-an-entry", "link-broken",
                                              "content-altered", "truncated",    "rolled-back",
                                              "torn-tail",       "bad-timestamp",
                                              "non-canonical", "rewritten",
                                              "wrong-chain-head", "link-too-old"};
constexpr EnumTable<BreakKind> kBreakTitles = {"not valid UTF-8", "not a ledger entry",
                                               "link broken",     "content altered",
                                               "truncated",       "rolled back",
                                               "torn tail",       "bad timestamp",
                                               "not the writer's line", "rewritten",
                                               "wrong chain head", "link too old"};
constexpr EnumTable<HintKind> kHintNames = {"torn-tail",   "torn-then-appended", "fork",
                                            "duplicate",   "index-gap",          "index-repeat",
                                            "write-in-progress"};
constexpr EnumTable<ErrorKind> kErrorNames = {"cannot-open", "cannot-read", "other-ledger",
                                              "internal", "bad-checkpoint"};
constexpr EnumTable<RollbackReason> kRollbackNames = {"no-line-end", "not-an-entry", "other-entry"};
static_assert(all_filled(kBreakNames) && all_filled(kBreakTitles) && all_filled(kHintNames) &&
              all_filled(kErrorNames) && all_filled(kRollbackNames));

std::string number(std::uint64_t n) { return std::to_string(n); }

// plural(1, "entry", "entries") gives "1 entry", and plural(0, ...) gives "0 entries".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return number(n) + " " + std::string(n == 1 ? one : many);
}

std::string hint_text(const Hint& h) {
  const std::string line = number(h.line);
  switch (h.kind) {
    case HintKind::kTornTail:
      return "line " + line +
             ", the last line, has no line feed and is cut short: an interrupted write (a crash), "
             "not an edit";
    case HintKind::kTornThenAppended:
      return "line " + line + " holds a cut-short entry and, from column " + number(h.column) +
             ", a complete one: an interrupted write, then a later append";
    case HintKind::kFork:
      return "the entries on lines " + number(h.other_line) + " and " + line +
             " have the same prev_hash: a fork, two writers appending to the same chain head";
    case HintKind::kDuplicate:
      return "the entry on line " + line + " repeats the entry on line " + number(h.other_line);
    case HintKind::kIndexGap:
      // The missing count is found minus expected: index 7 where 4 was due gives "3 entries are
      // missing before it".
      return "line " + line + " has index " + number(h.found) + " where " + number(h.expected) +
             " was due: " + plural(h.found - h.expected, "entry is", "entries are") +
             " missing before it";
    case HintKind::kIndexRepeat:
      return "line " + line + " has index " + number(h.found) + " where " + number(h.expected) +
             " was due: the index repeats or goes back";
    case HintKind::kWriteInProgress:
      return "line " + line +
             " has no line feed yet: a write may still be in progress there, or one was "
             "interrupted; run again, or use --live to check everything before it";
    // kCount_ marks the enum's size and is not a kind; it and any value outside the cases give
    // empty text.
    case HintKind::kCount_:
      break;
  }
  return {};
}

std::string rollback_text(const Break& b) {
  const std::string where = "byte " + number(b.covered) + " (line " + number(b.line) + ")";
  switch (b.rollback) {
    case RollbackReason::kNoLineEnd:
      return "no line ends at " + where + ", where the checkpoint's last entry ended";
    case RollbackReason::kNotEntry:
      return "the line that ends at " + where + " is not a ledger entry";
    case RollbackReason::kOtherEntry:
      return "the entry that ends at " + where + " is not the checkpoint's last entry";
    case RollbackReason::kCount_:
      break;
  }
  return {};
}

// What follows "FILE: broken below the checkpoint: title: " for a break a
// checkpoint's own checks found, and its detail lines.
std::string checkpoint_break_text(const Break& b) {
  // Here covered counts the checkpoint's entry lines: 3 gives "3 entry lines".
  const std::string lines = plural(b.covered, "entry line", "entry lines");
  switch (b.kind) {
    // For kRewritten and kWrongHead, `expected` holds the checkpoint's value and `signature` the
    // file's, as the labels show.
    case BreakKind::kRewritten:
      return "its first " + lines +
             " no longer give its root hash: an entry below it was changed, removed or inserted\n" +
             "  checkpoint root: " + display(b.expected) + "\n  file root:       " +
             display(b.signature) + "\n";
    case BreakKind::kWrongHead:
      return "its chain-head line is not the chain head after its " + lines +
             "\n  checkpoint head: " + display(b.expected) + "\n  file head:       " +
             display(b.signature) + "\n";
    case BreakKind::kTruncated:
      // b.tree picks the unit: with a tree, offset counts entry lines, and without one it counts
      // bytes.
      return "the file holds " +
             (b.tree ? plural(b.offset, "entry line", "entry lines") : plural(b.offset, "byte", "bytes")) +
             ", the checkpoint covers " + number(b.covered) + "\n";
    default:
      break;
  }
  // Any other kind that reaches here is explained as a rollback by rollback_text.
  std::string out = rollback_text(b) + "\n";
  if (b.rollback == RollbackReason::kOtherEntry) {
    out += "  checkpoint head:  " + display(b.expected) + "\n";
    // index is dereferenced unchecked, so a kOtherEntry break must carry the index of the entry
    // that was found.
    out += "  found signature:  " + display(b.signature) + " (index " + number(*b.index) + ")\n";
  }
  return out;
}

// "FILE: broken at line N (byte B, index I): title" and the detail lines.
std::string break_text(std::string_view file, const Break& b) {
  std::string out = display(file) + ": broken ";
  // Breaks that walk_break rejects concern the checkpoint as a whole, not one line, so they get no
  // line or byte position.
  if (!walk_break(b)) {
    return out + "below the checkpoint: " + std::string(break_title(b.kind)) + ": " +
           checkpoint_break_text(b);
  }
  out += "at line " + number(b.line) + " (byte " + number(b.offset);
  // The index is shown only when the break carries one.
  if (b.index) out += ", index " + number(*b.index);
  out += "): " + std::string(break_title(b.kind));
  switch (b.kind) {
    case BreakKind::kInvalidUtf8:
      out += " at column " + number(b.column) + "\n";
      break;
    case BreakKind::kNotEntry:
      out += ": " + std::string(describe(b.parse_error)) + " at column " + number(b.column) + "\n";
      break;
    case BreakKind::kLinkBroken:
      out += "\n  expected prev_hash: " + display(b.expected) + "\n";
      out += "  found prev_hash:    " + display(b.prev_hash) + "\n";
      break;
    case BreakKind::kBadTimestamp:
      out += ": the timestamp is not in the writer's form\n  timestamp: " + display(b.timestamp) + "\n";
      break;
    case BreakKind::kContentAltered:
      out += "\n  stored signature:     " + display(b.signature) + "\n";
      out += "  recomputed signature: " + display(b.expected) + "\n";
      break;
    case BreakKind::kLinkTooOld:
      out += link_too_old_text(b);
      break;
    case BreakKind::kNonCanonical:
      out += ": the entry verifies, but a recorder writes other bytes for its values, from "
             "column " + number(b.column) + " on\n";
      break;
    case BreakKind::kTornTail:
      out += ": the last line has no line feed and is not a whole entry\n";
      // torn_reason gives the reason: invalid UTF-8 first, otherwise the parser's reason.
      out += "  " + plural(b.length, "byte", "bytes") + " read: " + std::string(torn_reason(b)) +
             " at column " + number(b.column) + "\n";
      break;
    default:
      break;
  }
  return out;
}

// What an intact file after an anchor is: the chain and tree it continues,
// and what verify_integrity() says of the file alone.
std::string anchor_text(const SinceCheckpoint& after, const Audit& audit) {
  const Checkpoint& anchor = after.checkpoint;
  std::string out = "  anchor: the file follows the anchor's " +
                    plural(anchor.entries, "entry line", "entry lines") + ", which end at head " +
                    display(anchor.head) + "\n";
  // Unless the anchor or the file has no entries, the file's first entry links to the anchor's
  // head, so the file alone fails verification.
  if (!file_alone_intact(after, audit)) {
    out += "  anchor: without the entries before it, verify_integrity() calls this file broken at "
           "its first entry, which links to the anchor's head, not to " +
           std::string(GENESIS_BLOCK_HASH) + "\n";
  }
  if (signature_not_checked(after)) out += "  anchor: its signature was not checked (no --pub)\n";
  return out;
}

// The line a live audit left unread.
std::string unfinished_text(const Unfinished& u) {
  return "line " + number(u.line) + " (" + plural(u.bytes, "byte", "bytes") + " from byte " +
         number(u.offset) + ") has no line feed yet: a write may be in progress";
}

// The detail line on entries that verify but are not on the writer's line.
std::string non_canonical_text(const Chain& chain) {
  // Empty when every entry is on the writer's line, so callers can append it unconditionally.
  if (chain.non_canonical == 0) return {};
  return "  not the writer's line: " + plural(chain.non_canonical, "entry", "entries") +
         ", the first on line " + number(chain.first_non_canonical) +
         " (made or edited by hand; --strict makes it a break)\n";
}

// "N breaks (kind n, ...)": the classes in the order of their names' table.
std::string break_counts_text(const audit::BreakSummary& summary) {
  std::string out = plural(summary.count, "break", "breaks") + " (";
  bool first = true;
  // by_kind is indexed by the BreakKind value, and zero counts are skipped. Two link-broken breaks
  // and one truncated break with count 3 give "3 breaks (link-broken 2, truncated 1)".
  for (std::size_t k = 0; k < summary.by_kind.size(); ++k) {
    if (summary.by_kind[k] == 0) continue;
    if (!first) out += ", ";
    first = false;
    out += std::string(break_name(static_cast<BreakKind>(k))) + " " + number(summary.by_kind[k]);
  }
  return out + ")";
}

std::string line_ranges_text(const std::vector<audit::LineRange>& ranges) {
  if (ranges.empty()) return "none";
  std::string out;
  for (const audit::LineRange& range : ranges) {
    if (!out.empty()) out += ", ";
    out += number(range.first);
    // A one-line range is shown once: {3,3} and {5,9} give "3, 5-9".
    if (range.last != range.first) out.append("-").append(number(range.last));
  }
  return out;
}

}  // namespace

std::string_view rollback_name(RollbackReason reason) { return text_of(kRollbackNames, reason); }

// Why a torn tail is not an entry: the parser's reason, or bytes that are not UTF-8.
std::string_view torn_reason(const Break& b) {
  return b.invalid_utf8 ? break_title(BreakKind::kInvalidUtf8) : describe(b.parse_error);
}

bool walk_break(const Break& b) {
  // These four kinds come from comparing against a checkpoint, not from walking lines, so they
  // have no line of their own.
  return b.kind != BreakKind::kTruncated && b.kind != BreakKind::kRolledBack &&
         b.kind != BreakKind::kRewritten && b.kind != BreakKind::kWrongHead;
}

// Whether the --since note carries signatures that no --pub key checked.
bool signature_not_checked(const SinceCheckpoint& since) {
  const auto& note = since.checkpoint.note;
  // No warning is needed for a checkpoint line without a note, a note without signatures, or a
  // signature that was checked.
  return note && !note->signatures.empty() && !since.signature_checked;
}

bool file_alone_intact(const SinceCheckpoint& after, const Audit& audit) {
  return after.checkpoint.entries == 0 || audit.chain.entries == 0;
}

// Unlike an audit's, the message of head's error says what could not be done:
// a recorder would open such a file as a new chain.
std::string head_error_message(ErrorKind kind, const Failure& failure) {
  // Every kind other than kCannotOpen is reported as a read failure.
  if (kind == ErrorKind::kCannotOpen) return "cannot open: " + failure.message();
  return "cannot read: " + failure.message() + "; a recorder opened on it would start a new chain";
}

std::string break_summary(std::string_view file, const Break& break_found) {
  std::string text = break_text(file, break_found);
  return text.substr(0, text.find('\n'));
}

std::string_view break_name(BreakKind kind) { return text_of(kBreakNames, kind); }
std::string_view break_title(BreakKind kind) { return text_of(kBreakTitles, kind); }
std::string_view hint_name(HintKind kind) { return text_of(kHintNames, kind); }
std::string_view error_name(ErrorKind kind) { return text_of(kErrorNames, kind); }

std::string audit_text(std::string_view file, const Audit& audit,
                       const std::optional<SinceCheckpoint>& since,
                       const std::optional<SinceCheckpoint>& after) {
  const Chain& chain = audit.chain;
  if (audit.outcome == Outcome::kIntact) {
    std::string out = display(file) + ": " +
                      (forked(audit) ? forks_intact_title(*audit.branches) : "intact");
    const Checkpoint* checkpoint = since ? &since->checkpoint : nullptr;
    // A checkpoint line of the earlier form is named by its line; one covering no entries adds
    // nothing.
    if (checkpoint && !checkpoint->note && checkpoint->entries > 0) {
      out += " since the checkpoint at line " + number(checkpoint->lines);
    }
    out += ": " + plural(chain.entries, "entry", "entries") + ", last line " +
           number(chain.lines) + ", head " + display(chain.head) + "\n";
    if (checkpoint && checkpoint->note) {
      out += "  checkpoint: its " +
             plural(checkpoint->note->size, "entry line gives", "entry lines give") +
             " its root hash " + display(base64_encode(checkpoint->note->root)) + "\n";
    }
    if (since && signature_not_checked(*since)) {
      out += "  checkpoint: its signature was not checked (no --pub)\n";
    }
    if (after) out += anchor_text(*after, audit);
    if (audit.unfinished) out += "  not checked: " + unfinished_text(*audit.unfinished) + "\n";
    out += non_canonical_text(chain);
    if (forked(audit)) out += forks_text(*audit.branches);
    return out;
  }
  // Every outcome other than kIntact is taken to carry break_found.
  const Break& b = *audit.break_found;
  std::string out = break_text(file, b);
  // The count of entries verified before the break means something only for a break on a walked
  // line.
  if (walk_break(b)) {
    out += "  verified before it: " + plural(chain.entries, "entry", "entries") + ", head " +
           display(chain.head) + "\n";
    out += non_canonical_text(chain);
  }
  for (const Hint& h : audit.hints) out += "hint: " + hint_text(h) + "\n";
  if (!audit.diagnosis_error.empty()) out += "note: no hints: " + audit.diagnosis_error + "\n";
  if (audit.all_breaks) out += all_breaks_text(file, *audit.all_breaks);
  return out;
}

namespace {

// The runs of lines that verify, each segment's after its name.
std::string segment_ranges_text(const std::vector<audit::LineRange>& ranges,
                                const BreakFiles& files) {
  if (ranges.empty()) return "none";
  std::string out;
  std::vector<audit::LineRange> runs;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    runs.push_back(ranges[k]);
    // Consecutive ranges in the same segment are gathered into one run. Ranges 1-4 and 6 in a.log,
    // then 1-3 in b.log, give one run per segment, separated by "; ".
    if (k + 1 < ranges.size() && files.verified[k + 1] == files.verified[k]) continue;
    if (!out.empty()) out += "; ";
    out.append(display(files.verified[k])).append(" ").append(line_ranges_text(runs));
    runs.clear();
  }
  return out;
}

}  // namespace

// The counts, one line per listed break (its first line without the file's
// name, after its segment's with `files`), and the lines that verify.
std::string all_breaks_text(std::string_view file, const audit::BreakSummary& summary,
                            const BreakFiles* files) {
  std::string out = "all breaks: " + break_counts_text(summary) + "\n";
  for (std::size_t k = 0; k < summary.breaks.size(); ++k) {
    // With segment files, each break is named by its own segment rather than by `file`.
    const std::string_view named = files != nullptr ? files->breaks[k] : file;
    const std::string prefix = display(named) + ": broken ";
    // Removing the "NAME: broken " prefix leaves "at line ..." or "below the checkpoint: ...".
    const std::string line = break_summary(named, summary.breaks[k]).substr(prefix.size());
    out += "  ";
    if (files != nullptr) out.append(display(named)).append(": ");
    out.append(line).append("\n");
  }
  // count includes breaks past the listed ones: a count of 12 with 10 listed adds "not listed: 2
  // breaks after these (--max-breaks 10)".
  if (summary.count > summary.breaks.size()) {
    out += "  not listed: " + plural(summary.count - summary.breaks.size(), "break", "breaks") +
           " after these (--max-breaks " + number(summary.breaks.size()) + ")\n";
  }
  // A segment that could not be read ends the walk there, and summary.error says why.
  if (files != nullptr && !files->unread.empty()) {
    out.append("  not walked: ").append(display(files->unread));
    out.append(" and the segments after it: ").append(summary.error).append("\n");
  } else if (!summary.error.empty()) {
    out += "  not walked: the rest of the file: " + summary.error + "\n";
  }
  out += "  lines that verify: ";
  out += files != nullptr ? segment_ranges_text(summary.verified, *files)
                          : line_ranges_text(summary.verified);
  if (summary.count > summary.breaks.size()) out += " (up to the last break listed)";
  out += ", of " + number(summary.last_line);
  if (files != nullptr) out.append(" in ").append(display(files->last_line));
  return out + "\n";
}

std::string audit_error_text(std::string_view file, const Audit& audit,
                             const std::optional<SinceCheckpoint>& since) {
  const std::string& message = audit.error->message();
  std::string out = display(file) + ": ";
  switch (audit.error_kind) {
    case ErrorKind::kCannotOpen:
      return out + "cannot open: " + message;
    case ErrorKind::kCannotRead:
      return out + "cannot read: " + message;
    case ErrorKind::kInternal:
      return out.append(kInternalError).append(": ").append(message);
    case ErrorKind::kOtherLedger:
      return out + std::string(kOtherLedgerText) + ": its first entry has signature " +
             display(since ? since->checkpoint.first : std::string()) + ", this file's first entry " +
             display(audit.other_first);
    case ErrorKind::kBadCheckpoint:
    case ErrorKind::kCount_:
      break;
  }
  return out + message;
}

std::string checkpoint_note(std::string_view file, const Audit& audit, const Checkpoint& made) {
  if (audit.unfinished) {
    return "note: " + display(file) + ": not checked: " + unfinished_text(*audit.unfinished) +
           "; the checkpoint stops before it";
  }
  const Chain& chain = audit.chain;
  // No note is made when the checkpoint covers every line, when no last line is known, or when the
  // last line ends in a line feed.
  if (made.lines >= chain.lines || !chain.last || chain.last->terminated) return {};
  return "note: " + display(file) + ": line " + number(chain.last->line) +
         " has no line feed yet; the checkpoint stops before it";
}

std::string non_canonical_note(std::string_view file, const Chain& chain) {
  if (chain.non_canonical == 0) return {};
  return "note: " + display(file) + ": " + plural(chain.non_canonical, "entry is", "entries are") +
         " not on the writer's line, the first on line " + number(chain.first_non_canonical) +
         " (made or edited by hand; --strict makes it a break)";
}

std::string export_unfinished_note(std::string_view file, const Unfinished& unfinished) {
  return "note: " + display(file) + ": not exported: " + unfinished_text(unfinished);
}

std::string files_progress_text(std::size_t done, std::size_t total) {
  return std::string(kProgram) + ": verifying: " + number(done) + " of " +
         plural(total, "file", "files") + " done";
}

std::string line_form_notice(std::string_view path) {
  return "note: " + display(path) + ": " + std::string(kLineFormNotice);
}

std::string signature_text(std::string_view path, std::string_view key, bool missing) {
  // missing chooses between "it holds no signature by KEY" and "its signature by KEY does not
  // verify", and both end with a line feed.
  return display(path) + ": checkpoint not proven: " +
         (missing ? "it holds no signature by " : "its signature by ") + display(key) +
         (missing ? "\n" : " does not verify\n");
}

std::string bad_checkpoint_text(std::string_view path, const Failure& failure) {
  return display(path) +
         (failure.kind() == FailureKind::kIo ? ": cannot read the checkpoint: "
                                             : ": malformed checkpoint: ") +
         failure.message();
}

std::string head_text(std::string_view file, const ChainHead& head) {
  return display(file) + ": head " + display(head.head) + ", next index " + number(head.count) +
         "\n";
}

std::string head_error_text(std::string_view file, ErrorKind kind, const Failure& failure) {
  return display(file) + ": " + head_error_message(kind, failure);
}

std::string usage_error_text(const Failure& failure) {
  // The message is followed by a pointer to the program's --help.
  return failure.message() + " (see '" + std::string(kProgram) + " --help')";
}

std::string progress_label(std::string_view file) {
  return std::string(kProgram) + ": verifying " + display(file);
}

std::string output_error_text(std::string_view reason) {
  return "cannot write the output: " + std::string(reason);
}

}  // namespace ledger::cli
