// What the text and the JSON reports share (report.cpp, report_json.cpp).
#pragma once

#include <string>
#include <string_view>

#include "audit/audit.h"
#include "audit/walk.h"
#include "cli/report.h"
#include "ledger/failure.h"
#include "tlog/json.h"

namespace ledger::cli {

inline constexpr std::string_view kLineFormNotice =
    "a checkpoint line of the earlier form binds only its last entry, not the bytes of the "
    "entries below it; make a new checkpoint";

inline constexpr std::string_view kOtherLedgerText = "the checkpoint is of another ledger";

// The name of a rollback's reason in JSON.
std::string_view rollback_name(audit::RollbackReason reason);
// Why a torn tail is not an entry: the parser's reason, or bytes that are not UTF-8.
std::string_view torn_reason(const audit::Break& b);
// Whether a break was found walking lines (else it is a checkpoint's own check).
bool walk_break(const audit::Break& b);
// Whether the --since note carries signatures that no --pub key checked.
bool signature_not_checked(const SinceCheckpoint& since);
// Whether verify_integrity() finds the file of an intact audit after the
// anchor `after` intact on its own: only when the anchor is of no entry, or
// the file holds none (else its first entry links to the anchor's head, not
// to GENESIS_BLOCK_HASH).
bool file_alone_intact(const SinceCheckpoint& after, const audit::Audit& audit);
// Unlike an audit's, the message of head's error says what could not be done:
// a recorder would open such a file as a new chain.
std::string head_error_message(audit::ErrorKind kind, const Failure& failure);

// --forks (report_forks.cpp). Whether an intact audit found more than one branch.
bool forked(const audit::Audit& audit);
// "intact as a tree of N branches (--forks)", after "FILE: ".
std::string forks_intact_title(const audit::Branches& branches);
// The detail lines of a forked file: that it is not one chain, and its branches.
std::string forks_text(const audit::Branches& branches);
// What follows "FILE: broken at line N (...): link too old", with its detail line.
std::string link_too_old_text(const audit::Break& b);
// The "forks" member of an intact report with --forks.
void add_forks_json(tlog::JsonWriter& w, const audit::Branches& branches);

}  // namespace ledger::cli
