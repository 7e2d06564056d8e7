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
#include "tlog/json.h"

namespace ledger::cli {

using audit::Audit;
using audit::Outcome;
using audit::SegmentsAudit;
using tlog::display;
using tlog::json_quote;
namespace {

// The line the text reports add: how many segments, their bytes, their names.
std::string segments_text(const AuditRequest& request, const SegmentsAudit& result) {
  // An intact ledger's bytes are all of the segments'; a broken one's reading stopped.
  const bool intact = result.audit.outcome == Outcome::kIntact;
  std::string out = "  segments: " + std::to_string(request.files.size()) +
                    " files read as one ledger";
  if (intact) out += " of " + std::to_string(result.audit.bytes) + " bytes";
  out += ":";
  for (const std::string& file : request.files) out.append(" ").append(display(file));
  out += "\n";
  if (result.audit.chain.non_canonical > 0 && result.audit.outcome != Outcome::kError) {
    out.append("  not the writer's line: the first is in ")
        .append(display(request.files[result.non_canonical_segment]))
        .append("\n");
  }
  return out;
}

// The members the JSON reports add, before the object's closing brace.
std::string with_segments_json(std::string json, const AuditRequest& request,
                               const SegmentsAudit& result) {
  std::string members = ",\"segments\":[";
  for (std::size_t k = 0; k < request.files.size(); ++k) {
    if (k > 0) members += ",";
    members += json_quote(request.files[k]);
  }
  members += "]";
  if (result.audit.chain.non_canonical > 0 && result.audit.outcome != Outcome::kError) {
    members += ",\"non_canonical_file\":" + json_quote(request.files[result.non_canonical_segment]);
  }
  const std::size_t brace = json.rfind('}');
  json.insert(brace, members);
  return json;
}

int report_error(const Printer& print, const AuditRequest& request, const SegmentsAudit& result,
                 std::string_view file) {
  if (request.json) {
    print.out(with_segments_json(audit_json(request.command, file, result.audit, std::nullopt),
                                 request, result));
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
    print.out(with_segments_json(
        audit_json(request.command, file, result.audit, std::nullopt, *made), request, result));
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
    print.out(with_segments_json(audit_json(request.command, file, audit, std::nullopt), request,
                                 result));
  } else if (audit.outcome == Outcome::kBroken && request.makes_checkpoint) {
    std::string text = audit_text(file, audit, std::nullopt) + segments_text(request, result);
    text.pop_back();
    print.err(text);
  } else {
    print.out(audit_text(file, audit, std::nullopt) + segments_text(request, result));
  }
  return audit.outcome == Outcome::kIntact ? kExitIntact : kExitBroken;
}

}  // namespace ledger::cli
