// anchor: verify FILE, then print a signed anchor of it, which lets the
// ledger be verified after the lines it covers are deleted.
#include "cli/audit_command.h"
#include "cli/commands.h"

namespace ledger::cli {

Result<void> check_anchor(const CommandLine& line) {
  if (!line.has("--key")) return usage_error("anchor needs --key: an anchor is signed");
  if (auto checked = check_output_choice(line); !checked) return checked;
  if (auto checked = check_segments_options(line); !checked) return checked;
  return check_since_options(line);
}

int run_anchor(const CommandLine& line, const Io& io) {
  AuditRequest request = audit_request("anchor", line);
  request.makes_checkpoint = true;
  request.makes_anchor = true;
  return run_ledger_audit(request, io);
}

}  // namespace ledger::cli
