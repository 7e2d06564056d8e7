// verify, checkpoint and anchor with --segments: the FILEs are the segments of
// one ledger, oldest first, audited as their concatenation (audit/segments.h)
// and reported as one ledger. Positions name the segment they are in.
#include <string>

#include "audit/checkpoint_note.h"
#include "audit/segments.h"
#include "cli/audit_command.h"
#include "cli/inputs.h"
#include "cli/printer.h"
#include "cli/report.h"
#include "cli/segments_report.h"
#include "tlog/json.h"

namespace ledger::cli {

using audit::Audit;
using audit::Outcome;
using audit::SegmentsAudit;
using tlog::display;
using tlog::json_quote;

namespace {

// The names of the segments every break's positions are in.
BreakFiles break_files(std::span<const std::string> files, const SegmentsAudit& result) {
  // Each index in break_segments points into `files`: one per listed break, one per verified
  // range, one for the last line, and one for the unread segment when reading stopped early. Each
  // becomes that segment's name, so the all-breaks section can say which file a position is in.
  const audit::BreakSegments& segments = result.break_segments;
  BreakFiles named;
  for (const std::size_t k : segments.breaks) named.breaks.emplace_back(files[k]);
  for (const std::size_t k : segments.verified) named.verified.emplace_back(files[k]);
  named.last_line = files[segments.last_line];
  if (segments.unread) named.unread = files[*segments.unread];
  return named;
}

// The audit without its every break, which the segments' reports give after
// their own members, naming the segments.
Audit without_all_breaks(const Audit& audit) {
  // The copy leaves the caller's audit untouched. Clearing all_breaks keeps audit_text and
  // audit_json from writing a section without segment names; the segments report adds its own
  // named section after them.
  Audit shown = audit;
  shown.all_breaks.reset();
  return shown;
}

}  // namespace

std::string segments_text(std::span<const std::string> files, const SegmentsAudit& result) {
  // An intact ledger's bytes are all of the segments'; a broken one's reading stopped.
  const bool intact = result.audit.outcome == Outcome::kIntact;
  std::string out = "  segments: " + std::to_string(files.size()) + " files read as one ledger";
  if (intact) out += " of " + std::to_string(result.audit.bytes) + " bytes";
  out += ":";
  for (const std::string& file : files) out.append(" ").append(display(file));
  out += "\n";
  // The segment of the first entry not on the writer's line is named only when there is such an
  // entry and the audit did not end in an error.
  if (result.audit.chain.non_canonical > 0 && result.audit.outcome != Outcome::kError) {
    out.append("  not the writer's line: the first is in ")
        .append(display(files[result.non_canonical_segment]))
        .append("\n");
  }
  if (result.audit.all_breaks) {
    const BreakFiles named = break_files(files, result);
    // The segment holding the reported positions stands as the file name, and `named` gives each
    // listed break and verified range its own segment.
    out += all_breaks_text(files[result.segment], *result.audit.all_breaks, &named);
  }
  return out;
}

std::string segments_json(std::string_view command, std::span<const std::string> files,
                          const SegmentsAudit& result,
                          const std::optional<audit::Checkpoint>& made,
                          const std::optional<SinceCheckpoint>& since,
                          const std::optional<SinceCheckpoint>& after) {
  // audit_json builds the whole object for the segment holding the positions, without all_breaks.
  // The segment members are then spliced in, in this order: all_breaks, segments,
  // non_canonical_file.
  std::string json = audit_json(command, files[result.segment],
                                without_all_breaks(result.audit), since, made, after);
  std::string members;
  if (result.audit.all_breaks) {
    members = all_breaks_json(*result.audit.all_breaks, break_files(files, result));
  }
  members += ",\"segments\":[";
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (k > 0) members += ",";
    members += json_quote(files[k]);
  }
  members += "]";
  if (result.audit.chain.non_canonical > 0 && result.audit.outcome != Outcome::kError) {
    members += ",\"non_canonical_file\":" + json_quote(files[result.non_canonical_segment]);
  }
  // Before the object's closing brace.
  json.insert(json.rfind('}'), members);
  return json;
}

namespace {

using Since = std::optional<SinceCheckpoint>;

// An error with JSON goes to stdout with no checkpoint made. In text it goes to stderr. Both end
// with kExitError.
int report_error(const Printer& print, const AuditRequest& request, const SegmentsInputs& inputs,
                 const SegmentsAudit& result, std::string_view file) {
  const Since& since = inputs.since;
  if (request.json) {
    print.out(segments_json(request.command, request.files, result, std::nullopt, since,
                            inputs.after));
  } else {
    print.err(audit_error_text(file, result.audit, since));
  }
  return kExitError;
}

// The origin of the note to make: --origin, else that of the --since note.
std::optional<std::string> origin(const AuditRequest& request, const Since& since) {
  // An explicit --origin wins. Otherwise the origin comes from the --since note, if that note has
  // one. With neither, no origin is passed.
  if (request.origin) return request.origin;
  if (since && since->checkpoint.note) return since->checkpoint.note->origin;
  return std::nullopt;
}

int report_checkpoint(const Printer& print, const AuditRequest& request,
                      const SegmentsInputs& inputs, const SegmentsAudit& result,
                      std::string_view file) {
  // An anchor dereferences inputs.key, so a key must be present whenever makes_anchor is set. A
  // checkpoint takes the optional key as it is.
  auto made = request.makes_anchor
                  ? audit::make_anchor(result.audit, origin(request, inputs.since), *inputs.key,
                                       "--origin")
                  : audit::make_checkpoint(result.audit, origin(request, inputs.since), inputs.key,
                                           "--origin");
  // A failure to make the note is reported under the segment's name, and print.error supplies the
  // exit status.
  if (!made) return print.error(display(file) + ": " + made.error().message());
  if (request.json) {
    print.out(segments_json(request.command, request.files, result, *made, inputs.since,
                            inputs.after));
    return kExitIntact;
  }
  // In text the note itself goes to stdout, and the remarks about it go to stderr.
  print.out(made->note->text);
  // The checkpoint's last line may be in an earlier segment, with a larger
  // number than the last line's: the note looks at the last line alone.
  audit::Checkpoint before_last_line = *made;
  // Zeroing lines keeps checkpoint_note from setting the checkpoint's line count against the last
  // segment's last line.
  before_last_line.lines = 0;
  if (const std::string note = checkpoint_note(file, result.audit, before_last_line);
      !note.empty()) {
    print.err(note);
  }
  if (const std::string note = non_canonical_note(file, result.audit.chain); !note.empty()) {
    // The remark gets the name of the segment holding the first such entry.
    print.err(note + " (in " + display(request.files[result.non_canonical_segment]) + ")");
  }
  return kExitIntact;
}

}  // namespace

int run_segments_audit(const AuditRequest& request, const SegmentsInputs& inputs,
                       const Io& io) {
  const Printer print(io, request.quiet);
  audit::AuditOptions options = inputs.options;
  // The tree is built only when a checkpoint or anchor will be made from this audit.
  options.tree = request.makes_checkpoint;
  SegmentsAudit result;
  if (auto fault = guard_audit([&] { result = audit::audit_segments(request.files, options); })) {
    // On a fault, the fault becomes the result's audit, and the positions are put in the last
    // segment.
    result = SegmentsAudit{*fault, request.files.size() - 1, 0, {}};
  }
  const std::string& file = request.files[result.segment];
  const Audit& audit = result.audit;
  const Since& since = inputs.since;
  // Error outcomes take their own path, and checkpoints are made only from intact audits.
  // Everything else is reported as a verify.
  if (audit.outcome == Outcome::kError) return report_error(print, request, inputs, result, file);
  if (audit.outcome == Outcome::kIntact && request.makes_checkpoint) {
    return report_checkpoint(print, request, inputs, result, file);
  }
  // The text is built only when it will be printed: the audit's own report, then the segment
  // lines.
  const std::string text = request.json ? std::string()
                                        : audit_text(file, without_all_breaks(audit), since,
                                                     inputs.after) +
                                              segments_text(request.files, result);
  if (request.json) {
    print.out(segments_json(request.command, request.files, result, std::nullopt, since,
                            inputs.after));
  } else if (audit.outcome == Outcome::kBroken && request.makes_checkpoint) {
    // A broken audit while checkpointing is a failure, so the whole report goes to stderr without
    // its last character.
    print.err(std::string_view(text).substr(0, text.size() - 1));
  } else {
    print.out(text);
  }
  // A broken audit gives kExitBroken, whether or not a checkpoint was asked for.
  return audit.outcome == Outcome::kIntact ? kExitIntact : kExitBroken;
}

}  // namespace ledger::cli
