// verify --segments and checkpoint --segments: the FILEs are the segments of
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

std::string segments_text(std::span<const std::string> files, const SegmentsAudit& result) {
  // An intact ledger's bytes are all of the segments'; a broken one's reading stopped.
  const bool intact = result.audit.outcome == Outcome::kIntact;
  std::string out = "  segments: " + std::to_string(files.size()) + " files read as one ledger";
  if (intact) out += " of " + std::to_string(result.audit.bytes) + " bytes";
  out += ":";
  for (const std::string& file : files) out.append(" ").append(display(file));
  out += "\n";
  if (result.audit.chain.non_canonical > 0 && result.audit.outcome != Outcome::kError) {
    out.append("  not the writer's line: the first is in ")
        .append(display(files[result.non_canonical_segment]))
        .append("\n");
  }
  return out;
}

std::string segments_json(std::string_view command, std::span<const std::string> files,
                          const SegmentsAudit& result,
                          const std::optional<audit::Checkpoint>& made) {
  std::string json =
      audit_json(command, files[result.segment], result.audit, std::nullopt, made);
  std::string members = ",\"segments\":[";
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

int report_error(const Printer& print, const AuditRequest& request, const SegmentsAudit& result,
                 std::string_view file) {
  if (request.json) {
    print.out(segments_json(request.command, request.files, result));
  } else {
    print.err(audit_error_text(file, result.audit, std::nullopt));
  }
  return kExitError;
}

int report_checkpoint(const Printer& print, const AuditRequest& request,
                      const SegmentsAudit& result, std::string_view file) {
  std::optional<tlog::SignerKey> key;
  if (request.key) {
    auto loaded = load_signer(*request.key);
    if (!loaded) return print.error(input_error_text("signer key", *request.key, loaded.error()));
    key = std::move(*loaded);
  }
  auto made = audit::make_checkpoint(result.audit, request.origin, key, "--origin");
  if (!made) return print.error(display(file) + ": " + made.error().message());
  if (request.json) {
    print.out(segments_json(request.command, request.files, result, *made));
    return kExitIntact;
  }
  print.out(made->note->text);
  if (const std::string note = checkpoint_note(file, result.audit, *made); !note.empty()) {
    print.err(note);
  }
  if (const std::string note = non_canonical_note(file, result.audit.chain); !note.empty()) {
    print.err(note + " (in " + display(request.files[result.non_canonical_segment]) + ")");
  }
  return kExitIntact;
}

}  // namespace

int run_segments_audit(const AuditRequest& request, const Io& io) {
  const Printer print(io, request.quiet);
  audit::AuditOptions options = audit_options(request);
  options.tree = request.makes_checkpoint;
  SegmentsAudit result;
  if (auto fault = guard_audit([&] { result = audit::audit_segments(request.files, options); })) {
    result = SegmentsAudit{*fault, request.files.size() - 1, 0};
  }
  const std::string& file = request.files[result.segment];
  const Audit& audit = result.audit;
  if (audit.outcome == Outcome::kError) return report_error(print, request, result, file);
  if (audit.outcome == Outcome::kIntact && request.makes_checkpoint) {
    return report_checkpoint(print, request, result, file);
  }
  if (request.json) {
    print.out(segments_json(request.command, request.files, result));
  } else if (audit.outcome == Outcome::kBroken && request.makes_checkpoint) {
    std::string text = audit_text(file, audit, std::nullopt) + segments_text(request.files, result);
    text.pop_back();
    print.err(text);
  } else {
    print.out(audit_text(file, audit, std::nullopt) + segments_text(request.files, result));
  }
  return audit.outcome == Outcome::kIntact ? kExitIntact : kExitBroken;
}

}  // namespace ledger::cli
