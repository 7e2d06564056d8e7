#include "ledger_audit.h"

#include <utility>

#include "audit/audit.h"
#include "audit/checkpoint.h"
#include "audit/segments.h"
#include "cli/segments_report.h"
#include "segment_paths.h"
#include "cli/inputs.h"
#include "cli/report.h"
#include "cli/report_parts.h"
#include "ledger/format.h"
#include "tlog/json.h"
#include "tlog/signing.h"

namespace audit_python {

using ledger::Failure;
using ledger::FailureKind;
using ledger::Result;
using ledger::audit::Audit;
using ledger::audit::AuditOptions;
using ledger::audit::BreakKind;
using ledger::audit::Checkpoint;
using ledger::audit::ErrorKind;
using ledger::audit::Outcome;
using ledger::audit::SegmentsAudit;
using ledger::cli::SinceCheckpoint;
using ledger::tlog::SignatureCheck;
using ledger::tlog::VerifierKey;

namespace {

using Outcome_ = std::expected<AuditReport, AuditFailure>;

std::unexpected<AuditFailure> failed(Failure failure, AuditRole role) {
  return std::unexpected<AuditFailure>(AuditFailure{std::move(failure), role});
}

// The tool reads standard input for "-"; a program's path names a file.
std::string literal_path(const std::string& path) { return path == "-" ? "./-" : path; }

// A malformed input's failure, given the tool's line for it; a read failure as it is.
Failure with_reason(Failure failure, const std::string& reason) {
  if (failure.kind() != FailureKind::kInvalidArgument) return failure;
  return Failure::invalid_argument(reason);
}

Result<Checkpoint> read_since(const AuditInput& input) {
  if (!input.path) return ledger::audit::parse_any_checkpoint(input.text);
  auto checkpoint = ledger::cli::load_any_checkpoint(literal_path(*input.path));
  if (!checkpoint) {
    const Failure& failure = checkpoint.error();
    return ledger::fail(
        with_reason(failure, ledger::cli::bad_checkpoint_text(*input.path, failure)));
  }
  return checkpoint;
}

Result<ledger::audit::Anchor> read_after(const AuditInput& input) {
  if (input.path) {
    auto checkpoint = ledger::cli::load_any_checkpoint(literal_path(*input.path));
    auto anchor = checkpoint ? ledger::audit::anchor_of(std::move(*checkpoint))
                             : Result<ledger::audit::Anchor>(ledger::fail(std::move(checkpoint).error()));
    if (anchor) return anchor;
    const Failure& failure = anchor.error();
    return ledger::fail(with_reason(failure, ledger::cli::input_error_text("anchor", *input.path, failure)));
  }
  auto anchor = ledger::audit::parse_anchor(input.text);
  if (!anchor && anchor.error().kind() == FailureKind::kInvalidArgument) {
    return ledger::fail(Failure::invalid_argument("malformed anchor: " + anchor.error().message()));
  }
  return anchor;
}

Result<VerifierKey> read_pub(const AuditInput& input) {
  if (!input.path) return ledger::tlog::parse_verifier(input.text);
  auto key = ledger::cli::load_verifier(literal_path(*input.path));
  if (!key) {
    const Failure& failure = key.error();
    return ledger::fail(with_reason(
        failure, ledger::cli::input_error_text("verifier key", *input.path, failure)));
  }
  return key;
}

// Whether the audit's verdict is the chain rule's own: the module's verdict
// needs a walk of its own when a check that only an option adds decided, or a
// live audit left a line unread.
std::optional<bool> verdict_of_chain(const Audit& audit) {
  // A tree of more than one branch is intact only as a tree; a break a walk
  // of one finds, one chain has at that line or before.
  if (ledger::cli::forked(audit)) return false;
  if (audit.outcome == Outcome::kIntact) {
    return audit.unfinished ? std::nullopt : std::optional<bool>(true);
  }
  const auto& found = *audit.break_found;
  if (ledger::cli::walk_break(found) && found.kind != BreakKind::kNonCanonical) return false;
  return std::nullopt;
}

// What verify_integrity() says of the ledger, or of its segments' concatenation.
Result<bool> chain_rule_intact(const AuditArguments& arguments, const std::atomic<bool>& cancel) {
  if (arguments.segments.empty()) {
    return ledger::audit::chain_intact(file_path(arguments.path), arguments.jobs, &cancel);
  }
  AuditOptions chain_rule;
  chain_rule.walk.jobs = arguments.jobs;
  chain_rule.walk.cancel = &cancel;
  const SegmentsAudit again =
      ledger::audit::audit_segments(file_paths(arguments.segments), chain_rule);
  if (again.audit.outcome == Outcome::kError) return ledger::fail(*again.audit.error);
  return again.audit.outcome == Outcome::kIntact;
}

Result<bool> module_verdict(const AuditArguments& arguments, const Audit& audit,
                            const std::atomic<bool>& cancel) {
  // After an anchor the walk's verdict is not the module's, which knows no anchor.
  if (const std::optional<bool> verdict = verdict_of_chain(audit); verdict && !arguments.after) {
    return *verdict;
  }
  return chain_rule_intact(arguments, cancel);
}

// The report of an audit whose checkpoint lacks a valid signature by the key.
Outcome_ signature_report(const AuditArguments& arguments, const AuditInput& checkpoint,
                          const VerifierKey& key, bool missing, const std::atomic<bool>& cancel) {
  AuditReport report;
  const std::optional<std::string>& since_path = checkpoint.path;
  report.json = ledger::cli::signature_json(
      "verify", arguments.segments.empty() ? arguments.path : arguments.segments[0],
      since_path ? std::optional<std::string_view>(*since_path) : std::nullopt,
      ledger::tlog::format_verifier(key), missing);
  report.head = ledger::GENESIS_BLOCK_HASH;
  auto intact = chain_rule_intact(arguments, cancel);
  if (!intact) return failed(std::move(intact).error(), AuditRole::kLedger);
  report.intact = *intact;
  return report;
}

// An audit that ended in an error: the failure to raise.
AuditFailure error_of(const AuditArguments& arguments, const Audit& audit,
                      const std::optional<SinceCheckpoint>& since) {
  if (audit.error_kind == ErrorKind::kOtherLedger) {
    return {Failure::invalid_argument(ledger::cli::audit_error_text(arguments.path, audit, since)),
            AuditRole::kSince};
  }
  return {*audit.error, AuditRole::kLedger};
}

// `report` (its JSON made) with the chain's figures the Audit record shows
// and the module's verdict on the ledger.
Outcome_ with_chain(AuditReport report, const AuditArguments& arguments, const Audit& audit,
                    const std::atomic<bool>& cancel) {
  const bool walked = audit.outcome == Outcome::kIntact ||
                      ledger::cli::walk_break(*audit.break_found);
  report.head = walked ? audit.chain.head : std::string(ledger::GENESIS_BLOCK_HASH);
  if (walked) {
    report.entries = audit.chain.entries;
    report.last_line = audit.chain.lines;
    report.bytes = audit.chain.end;
  }
  auto intact = module_verdict(arguments, audit, cancel);
  if (!intact) return failed(std::move(intact).error(), AuditRole::kLedger);
  report.intact = *intact;
  return report;
}

// The audit of one file: the report of `verify --json`, and the module's verdict.
Outcome_ audit_report(const AuditArguments& arguments, const Audit& audit,
                      const std::optional<SinceCheckpoint>& since,
                      const std::optional<SinceCheckpoint>& after,
                      const std::atomic<bool>& cancel) {
  if (audit.outcome == Outcome::kError) return std::unexpected(error_of(arguments, audit, since));
  AuditReport report;
  report.json = ledger::cli::audit_json("verify", arguments.path, audit, since, std::nullopt, after);
  return with_chain(std::move(report), arguments, audit, cancel);
}

// The notice of a checkpoint line of the earlier form, without the tool's "note: ".
std::string line_form_notice(const AuditInput& input) {
  const std::string name = input.path ? ledger::tlog::display(*input.path) : "the checkpoint";
  return name + ": " + std::string(ledger::cli::kLineFormNotice);
}

// The audit of segments: the report of `verify --json --segments`, and the
// module's verdict on their concatenation.
Outcome_ segments_report(const AuditArguments& arguments, const AuditOptions& options,
                         const std::optional<SinceCheckpoint>& since,
                         const std::optional<SinceCheckpoint>& after,
                         const std::atomic<bool>& cancel) {
  const std::vector<std::string> files = file_paths(arguments.segments);
  const SegmentsAudit result = ledger::audit::audit_segments(files, options);
  const Audit& audit = result.audit;
  if (audit.outcome == Outcome::kError) {
    if (audit.error_kind == ErrorKind::kOtherLedger) {
      return std::unexpected(AuditFailure{
          Failure::invalid_argument(ledger::cli::audit_error_text(
              arguments.segments[result.segment], audit, since)),
          AuditRole::kSince});
    }
    return std::unexpected(AuditFailure{*audit.error, AuditRole::kLedger, result.segment});
  }
  AuditReport report;
  report.json =
      ledger::cli::segments_json("verify", arguments.segments, result, std::nullopt, since, after);
  return with_chain(std::move(report), arguments, audit, cancel);
}

}  // namespace

std::expected<AuditReport, AuditFailure> run_audit(const AuditArguments& arguments,
                                                   const std::atomic<bool>& cancel) {
  AuditOptions options;
  options.walk.jobs = arguments.jobs;
  options.walk.strict = arguments.strict;
  options.walk.forks = arguments.forks;
  options.walk.cancel = &cancel;
  options.live = arguments.live;
  options.max_breaks = arguments.max_breaks;
  std::optional<SinceCheckpoint> since;
  std::optional<std::string> notice;
  if (arguments.pub && !arguments.since && !arguments.after) {
    return failed(Failure::invalid_argument("pub checks the signature of a since checkpoint"),
                  AuditRole::kPub);
  }
  if (arguments.since) {
    auto checkpoint = read_since(*arguments.since);
    if (!checkpoint) return failed(std::move(checkpoint).error(), AuditRole::kSince);
    if (!checkpoint->note) notice = line_form_notice(*arguments.since);
    since = SinceCheckpoint{std::move(*checkpoint), arguments.pub.has_value()};
    options.since = since->checkpoint;
  }
  std::optional<SinceCheckpoint> after;
  if (arguments.after) {
    auto anchor = read_after(*arguments.after);
    if (!anchor) return failed(std::move(anchor).error(), AuditRole::kAfter);
    if (since) {
      auto checked = ledger::audit::check_after_anchor(since->checkpoint, *anchor, "the since checkpoint");
      if (!checked) return failed(std::move(checked).error(), AuditRole::kSince);
    }
    after = SinceCheckpoint{anchor->checkpoint, arguments.pub.has_value()};
    options.after = std::move(*anchor);
  }
  if (arguments.pub) {
    auto key = read_pub(*arguments.pub);
    if (!key) return failed(std::move(key).error(), AuditRole::kPub);
    // Every checkpoint given must be signed by the key: the since note, then the anchor.
    for (const auto& [given, input] : {std::pair{&since, &arguments.since}, std::pair{&after, &arguments.after}}) {
      if (!*given) continue;
      auto check = ledger::cli::since_signature((*given)->checkpoint, *key);
      if (!check) return failed(std::move(check).error(), AuditRole::kLedger);
      if (*check != SignatureCheck::kValid) {
        auto report = signature_report(arguments, **input, *key, *check == SignatureCheck::kMissing, cancel);
        if (report) report->notice = std::move(notice);
        return report;
      }
    }
  }
  if (!arguments.segments.empty()) {
    if (since && !since->checkpoint.note) {
      return failed(Failure::invalid_argument(
                        "a checkpoint line of the earlier form does not apply to segments"),
                    AuditRole::kSince);
    }
    auto report = segments_report(arguments, options, since, after, cancel);
    if (report) report->notice = std::move(notice);
    return report;
  }
  const Audit audit = ledger::audit::audit_ledger(file_path(arguments.path), options);
  auto report = audit_report(arguments, audit, since, after, cancel);
  if (report) report->notice = std::move(notice);
  return report;
}

}  // namespace audit_python
