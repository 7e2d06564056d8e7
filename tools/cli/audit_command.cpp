/*
 * Turns a parsed command line into an AuditRequest and AuditOptions, then runs one LedgerAudit
 * over it: the inputs (--since, --after, --pub, --key) are loaded and checked first, then the
 * audit runs over one file, several files or segments, and each result is reported with an exit
 * status. The loaded checkpoint, anchor and key stay in the LedgerAudit, so the reports and the
 * new checkpoint can use them. guard_audit turns a failure that escapes an audit into a fault
 * Audit, which is reported like any other. The check_* functions reject option combinations before
 * anything runs.
 */
#include "cli/audit_command.h"

#include <algorithm>
#include <exception>

#include "audit/checkpoint_note.h"
#include "audit/ledger_set.h"
#include "audit/parallel.h"
#include "cli/inputs.h"
#include "cli/printer.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "tlog/json.h"

namespace ledger::cli {
using audit::contained;
using audit::fault_audit;
using audit::ErrorKind;
using audit::Outcome;
using tlog::SignatureCheck;

using audit::Audit;
using audit::AuditOptions;
using audit::Checkpoint;
using audit::audit_ledger;
using audit::audit_ledgers;
using audit::make_anchor;
using audit::make_checkpoint;
using tlog::SignerKey;
using tlog::TreeNote;
using tlog::display;
using tlog::format_verifier;
namespace {

// One verify or checkpoint command on its way: the request, and the
// checkpoint and key it loaded.
class LedgerAudit {
 public:
  // Holds the request by reference, so the request must outlive this object; the printer takes
  // --quiet from it.
  LedgerAudit(const AuditRequest& request, const Io& io)
      : request_(request), print_(io, request.quiet) {}

  int run();

 private:
  const std::string& file() const { return request_.files[0]; }
  int run_one();
  int run_several();
  // Loads --since, --after, --pub and --key: kExitIntact when they can be used.
  int load_inputs(AuditOptions& options);
  int load_anchor_input(AuditOptions& options);
  // Whether the checkpoint read from `path` is signed by the --pub key:
  // kExitIntact when it is.
  int check_signature(const Checkpoint& checkpoint, const std::string& path);
  int report(std::string_view file, const Audit& audit) const;
  int report_checkpoint(std::string_view file, const Audit& audit) const;
  // An input other than the ledger that cannot be used: nothing proven.
  int report_input_error(std::string_view text) const;
  // The origin of the note to make: --origin, else that of the --since note.
  std::optional<std::string> origin() const;

  const AuditRequest& request_;
  const Printer print_;
  std::optional<SinceCheckpoint> since_;  // the checkpoint the audit starts from
  std::optional<SinceCheckpoint> after_;  // the anchor the file continues
  std::optional<SignerKey> key_;          // checkpoint --key
};

// With --segments the inputs are loaded here and passed on whole; without it, run_one and
// run_several each build their own options.
int LedgerAudit::run() {
  if (request_.segments) {
    AuditOptions options = audit_options(request_);
    if (const int status = load_inputs(options); status != kExitIntact) return status;
    // A checkpoint line of the earlier form has no note, and the segments audit needs one.
    // load_inputs only prints a notice for it when not in segments mode, so the refusal happens
    // here.
    if (since_ && !since_->checkpoint.note) {
      return report_input_error(display(*request_.since) +
                                ": a checkpoint line of the earlier form does not apply to "
                                "--segments; make a checkpoint note");
    }
    return run_segments_audit(request_, SegmentsInputs{options, since_, key_, after_},
                              print_.io());
  }
  return request_.files.size() > 1 ? run_several() : run_one();
}

int LedgerAudit::run_one() {
  AuditOptions options = audit_options(request_);
  if (const int status = load_inputs(options); status != kExitIntact) return status;
  // The audit's tree is asked for only when a checkpoint will be made from it.
  options.tree = request_.makes_checkpoint;
  const Io& io = print_.io();
  ProgressLine line(io.err, io.err_plain);
  // Progress is drawn only on a terminal and only without --quiet. A final call with done clears
  // the line, so the report starts on a clean line.
  if (io.err_is_terminal && !request_.quiet) {
    options.progress = [&line, label = progress_label(file())](
                           std::uint64_t walked, std::uint64_t total, bool done) {
      if (done) {
        line.clear();
      } else {
        line.draw(progress_text(label, walked, total));
      }
    };
  }
  Audit audit;
  // If the audit fails instead of returning, the fault audit takes its place and goes through the
  // same report path.
  if (auto fault = guard_audit([&] { audit = audit_ledger(file(), options); })) audit = *fault;
  return report(file(), audit);
}

// Several files: one report each, in the order given; the worst status.
int LedgerAudit::run_several() {
  const Io& io = print_.io();
  ProgressLine line(io.err, io.err_plain);
  bool shown = false;
  std::function<void(std::size_t)> waiting;
  if (io.err_is_terminal && !request_.quiet) {
    // Receives the count of files done so far while the caller waits. shown records that a
    // progress line is on screen, so report_file can clear it before printing.
    waiting = [&](std::size_t done) {
      line.draw(files_progress_text(done, request_.files.size()));
      shown = true;
    };
  }
  int status = kExitIntact;
  const auto report_file = [&](std::size_t k, const Audit& audit) {
    if (shown) {
      line.clear();
      shown = false;
    }
    // Reports arrive one file at a time; the largest exit status returned so far is kept.
    status = std::max(status, report(request_.files[k], audit));
  };
  if (auto fault = guard_audit([&] {
        audit_ledgers(request_.files, audit_options(request_), report_file, waiting);
      })) {
    // A fault stops the whole batch and is reported once, under the first file's name.
    return report(file(), *fault);
  }
  return status;
}

// Order matters here: --since is loaded before --after, because load_anchor_input checks the
// anchor against since_. The key is loaded last. The first input that fails stops the loading and
// gives its status.
int LedgerAudit::load_inputs(AuditOptions& options) {
  if (request_.since) {
    auto checkpoint = load_any_checkpoint(*request_.since);
    if (!checkpoint) {
      if (request_.json) {
        print_.out(bad_checkpoint_json(request_.command, file(), *request_.since, checkpoint.error()));
      } else {
        print_.err(bad_checkpoint_text(*request_.since, checkpoint.error()));
      }
      return kExitError;
    }
    since_ = SinceCheckpoint{std::move(*checkpoint), request_.pub.has_value()};
    options.since = since_->checkpoint;
    if (!since_->checkpoint.note) {
      // A checkpoint of the earlier form has no note to extend, so making a checkpoint from it is
      // refused.
      if (request_.makes_checkpoint) {
        return report_input_error(display(*request_.since) +
                                  ": a checkpoint line of the earlier form cannot be extended; "
                                  "make a checkpoint without --since");
      }
      // With --segments such a line is refused instead (run()).
      if (!request_.json && !request_.segments) print_.err(line_form_notice(*request_.since));
    }
    // The signature is checked only after the checkpoint has loaded and been stored in since_ and
    // options.since.
    if (request_.pub) {
      const int status = check_signature(since_->checkpoint, *request_.since);
      if (status != kExitIntact) return status;
    }
  }
  if (request_.after) {
    if (const int status = load_anchor_input(options); status != kExitIntact) return status;
  }
  if (request_.key) {
    auto key = load_signer(*request_.key);
    if (!key) return report_input_error(input_error_text("signer key", *request_.key, key.error()));
    key_ = std::move(*key);
  }
  return kExitIntact;
}

// The anchor is set in options.after only after it has been checked against any --since checkpoint
// and, with --pub, its signature has passed.
int LedgerAudit::load_anchor_input(AuditOptions& options) {
  auto anchor = load_anchor(*request_.after);
  if (!anchor) {
    if (request_.json) {
      print_.out(bad_anchor_json(request_.command, file(), anchor.error().message()));
    } else {
      print_.err(anchor.error().message());
    }
    return kExitError;
  }
  if (since_) {
    auto checked = audit::check_after_anchor(since_->checkpoint, *anchor, "the --since checkpoint");
    if (!checked) return report_input_error(checked.error().message());
  }
  after_ = SinceCheckpoint{anchor->checkpoint, request_.pub.has_value()};
  if (request_.pub) {
    if (const int status = check_signature(after_->checkpoint, *request_.after); status != kExitIntact) {
      return status;
    }
  }
  options.after = std::move(*anchor);
  return kExitIntact;
}

// The --pub key is loaded on each call, so it is loaded twice when both --since and --after are
// given. A missing signature and a wrong one both give kExitBroken; only the message differs.
int LedgerAudit::check_signature(const Checkpoint& checkpoint, const std::string& path) {
  auto key = load_verifier(*request_.pub);
  if (!key) return report_input_error(input_error_text("verifier key", *request_.pub, key.error()));
  const Result<SignatureCheck> check = since_signature(checkpoint, *key);
  // A failure while computing the check is not a verdict on the signature, so it is reported as a
  // fault audit.
  if (!check) return report(file(), fault_audit(check.error()));
  if (*check == SignatureCheck::kValid) return kExitIntact;
  const bool missing = *check == SignatureCheck::kMissing;
  const std::string name = format_verifier(*key);
  print_.out(request_.json ? signature_json(request_.command, file(), path, name, missing)
                           : signature_text(path, name, missing));
  return kExitBroken;
}

// Maps the outcome to output and exit status: intact gives kExitIntact, or a checkpoint when one
// is to be made; broken gives kExitBroken; an error gives kExitError. JSON always goes to standard
// output.
int LedgerAudit::report(std::string_view file, const Audit& audit) const {
  switch (audit.outcome) {
    case Outcome::kIntact:
      if (request_.makes_checkpoint) return report_checkpoint(file, audit);
      print_.out(request_.json ? audit_json(request_.command, file, audit, since_, std::nullopt, after_)
                               : audit_text(file, audit, since_, after_));
      return kExitIntact;
    case Outcome::kBroken:
      if (request_.json) {
        print_.out(audit_json(request_.command, file, audit, since_, std::nullopt, after_));
      } else if (request_.makes_checkpoint) {
        // Standard output is the checkpoint; a broken ledger gets none.
        std::string text = audit_text(file, audit, since_, after_);
        // Drops the last character of audit_text before it goes to standard error. audit_text must
        // not be empty here, or pop_back is undefined.
        text.pop_back();
        print_.err(text);
      } else {
        print_.out(audit_text(file, audit, since_, after_));
      }
      return kExitBroken;
    case Outcome::kError:
      if (request_.json) {
        print_.out(audit_json(request_.command, file, audit, since_, std::nullopt, after_));
      } else {
        print_.err(audit_error_text(file, audit, since_));
      }
      return kExitError;
  }
  // Reached only if outcome holds a value outside the three cases above.
  return kExitError;
}

int LedgerAudit::report_checkpoint(std::string_view file, const Audit& audit) const {
  // An anchor dereferences key_, so it relies on --key being required for anchor (check_anchor)
  // and loaded in load_inputs. A plain checkpoint passes the optional key as it is.
  auto checkpoint = request_.makes_anchor ? make_anchor(audit, origin(), *key_, "--origin")
                                          : make_checkpoint(audit, origin(), key_, "--origin");
  if (!checkpoint) return report_input_error(display(file) + ": " + checkpoint.error().message());
  const Checkpoint& made = *checkpoint;
  if (request_.json) {
    print_.out(audit_json(request_.command, file, audit, since_, made, after_));
    return kExitIntact;
  }
  // In text mode standard output carries only the note text; the remarks on the checkpoint and on
  // non-canonical lines go to standard error.
  print_.out(made.note->text);
  if (const std::string note = checkpoint_note(file, audit, made); !note.empty()) print_.err(note);
  if (const std::string note = non_canonical_note(file, audit.chain); !note.empty()) {
    print_.err(note);
  }
  return kExitIntact;
}

int LedgerAudit::report_input_error(std::string_view text) const {
  if (request_.json) {
    print_.out(input_error_json(request_.command, file(), text));
  } else {
    print_.err(text);
  }
  return kExitError;
}

// --origin wins; otherwise the origin of the --since note is used; with neither, no origin is
// passed on.
std::optional<std::string> LedgerAudit::origin() const {
  if (request_.origin) return request_.origin;
  if (since_ && since_->checkpoint.note) return since_->checkpoint.note->origin;
  return std::nullopt;
}

}  // namespace

AuditRequest audit_request(std::string_view command, const CommandLine& line) {
  AuditRequest request;
  request.command = command;
  request.files = line.operands;
  request.since = line.text("--since");
  request.pub = line.text("--pub");
  request.after = line.text("--after");
  request.origin = line.text("--origin");
  request.key = line.text("--key");
  // --jobs defaults to 1.
  request.jobs = static_cast<unsigned>(line.number("--jobs").value_or(1));
  request.live = line.has("--live");
  request.json = line.has("--json");
  request.quiet = line.has("--quiet");
  request.strict = line.has("--strict");
  // max_breaks is set only with --all, defaulting to kDefaultMaxBreaks; without --all it keeps the
  // request's default.
  if (line.has("--all")) {
    request.max_breaks = line.number("--max-breaks").value_or(audit::kDefaultMaxBreaks);
  }
  request.segments = line.has("--segments");
  // forks is set only with --forks, and its window comes from --fork-window or kDefaultForkWindow.
  if (line.has("--forks")) {
    request.forks = line.number("--fork-window").value_or(audit::kDefaultForkWindow);
  }
  return request;
}

AuditOptions audit_options(const AuditRequest& request) {
  AuditOptions options;
  options.walk.jobs = request.jobs;
  options.walk.strict = request.strict;
  options.walk.forks = request.forks;
  options.live = request.live;
  options.max_breaks = request.max_breaks;
  return options;
}

Result<void> check_output_choice(const CommandLine& line) {
  if (line.has("--json") && line.has("--quiet")) {
    return usage_error("--json and --quiet exclude each other");
  }
  return {};
}

Result<void> check_segments_options(const CommandLine& line) {
  // "-" as an operand stands for standard input, which --live cannot follow.
  if (line.has("--live") && std::ranges::count(line.operands, "-") > 0) {
    return usage_error("--live follows a file as it grows; standard input is read whole");
  }
  return {};
}

Result<void> check_since_options(const CommandLine& line) {
  if (line.has("--pub") && !line.has("--since") && !line.has("--after")) {
    return usage_error("--pub checks the signature of a --since checkpoint");
  }
  return {};
}

Result<void> check_after_options(const CommandLine& line) {
  // With --segments, several operands may be given with --after.
  if (line.has("--after") && line.operands.size() > 1 && !line.has("--segments")) {
    // An anchor is of one ledger.
    return usage_error("--after takes one FILE, found " + std::to_string(line.operands.size()));
  }
  return {};
}

Result<void> check_fork_options(const CommandLine& line) {
  if (line.has("--fork-window") && !line.has("--forks")) {
    return usage_error("--fork-window is the window of --forks");
  }
  // Not yet joined: the walk of a tree of chains reads one file from its
  // first line, to its end: no segments, no anchor, no walk past a break.
  for (const std::string_view other : {"--segments", "--after", "--all"}) {
    if (line.has("--forks") && line.has(other)) {
      return usage_error("--forks does not combine with " + std::string(other) + " yet");
    }
  }
  return {};
}

std::optional<Audit> guard_audit(const std::function<void()>& audit) {
  // An empty optional means the audit ran without a contained failure.
  if (Result<void> done = contained(audit); !done) return fault_audit(std::move(done).error());
  return std::nullopt;
}

int run_ledger_audit(const AuditRequest& request, const Io& io) {
  return LedgerAudit(request, io).run();
}

}  // namespace ledger::cli
