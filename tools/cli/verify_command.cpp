// verify: the audit of each FILE, reported in text or JSON.
#include "cli/audit_command.h"
#include "cli/commands.h"

namespace ledger::cli {

Result<void> check_verify(const CommandLine& line) {
  // The checks run in this order, and the first one that fails returns its usage error.
  if (auto checked = check_output_choice(line); !checked) return checked;
  if (auto checked = check_since_options(line); !checked) return checked;
  if (line.has("--max-breaks") && !line.has("--all")) {
    return usage_error("--max-breaks limits the breaks that --all lists");
  }
  if (auto checked = check_segments_options(line); !checked) return checked;
  if (auto checked = check_after_options(line); !checked) return checked;
  if (auto checked = check_fork_options(line); !checked) return checked;
  // With --segments, several FILEs are one ledger, so --since is allowed with them. Without it,
  // each FILE is a ledger of its own.
  if (line.has("--since") && line.operands.size() > 1 && !line.has("--segments")) {
    // A checkpoint is of one ledger.
    return usage_error("--since takes one FILE, found " + std::to_string(line.operands.size()));
  }
  return {};
}

int run_verify(const CommandLine& line, const Io& io) {
  // The request is built from the parsed line under the command name "verify". Every FILE is
  // audited and reported by run_ledger_audit.
  return run_ledger_audit(audit_request("verify", line), io);
}

}  // namespace ledger::cli
