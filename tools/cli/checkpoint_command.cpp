// checkpoint: verify FILE, then print a checkpoint note of it.
#include "cli/audit_command.h"
#include "cli/commands.h"

namespace ledger::cli {

// The checks run in this order and the first failing one is returned, so when several usage errors
// apply only the earliest is reported.
Result<void> check_checkpoint(const CommandLine& line) {
  if (auto checked = check_output_choice(line); !checked) return checked;
  if (auto checked = check_segments_options(line); !checked) return checked;
  if (auto checked = check_fork_options(line); !checked) return checked;
  return check_since_options(line);
}

// Setting makes_checkpoint turns the shared verify path into checkpoint: run_ledger_audit reports
// the note made of each audit.
int run_checkpoint(const CommandLine& line, const Io& io) {
  AuditRequest request = audit_request("checkpoint", line);
  request.makes_checkpoint = true;
  return run_ledger_audit(request, io);
}

}  // namespace ledger::cli
