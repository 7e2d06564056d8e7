// checkpoint(): the audit of a ledger, then the note `quorvel-ledger
// checkpoint` prints for it, made by the same library calls.
#include <atomic>
#include <string>

#include "audit/audit.h"
#include "audit/checkpoint_note.h"
#include "cli/report.h"
#include "errors.h"
#include "released.h"
#include "segment_paths.h"
#include "tlog/json.h"
#include "tlog_parts.h"
#include "tlog_values.h"
#include "values.h"

namespace audit_python {

using ledger::Failure;
using ledger::audit::Audit;
using ledger::audit::AuditOptions;
using ledger::audit::Checkpoint;
using ledger::audit::ErrorKind;
using ledger::audit::Outcome;
using pyext::PyRef;

namespace {

// Everything read_request takes from the Python arguments. For segments, audit_request later
// rewrites path and segment to the segment that holds the audit's positions, so that error and
// break messages name that file instead of the first one.
struct CheckpointRequest {
  LedgerPaths ledger;
  std::string path;              // the file the audit's positions are in
  std::size_t segment = 0;       // which of the ledger's paths that is
  std::optional<Checkpoint> since;
  std::optional<ledger::tlog::SignerKey> key;
  std::optional<std::string> origin;
  bool anchor = false;  // make an anchor (audit/anchor.h) rather than a plain checkpoint
  AuditOptions options;
};

// The anchor the caller read (and checked) as the text `text`.
std::optional<ledger::audit::Anchor> anchor_argument(const std::string& text) {
  // The caller has already read and checked this text, so a parse failure here is raised as an
  // internal failure rather than as an invalid argument.
  auto anchor = ledger::audit::parse_anchor(text);
  if (!anchor) {
    raise_failure(Failure::internal("the after anchor does not read back: " + anchor.error().message()));
    return std::nullopt;
  }
  return std::move(*anchor);
}

// Nullopt with an exception set when the arguments do not do.
std::optional<CheckpointRequest> read_request(PyObject* args) {
  CheckpointRequest request;
  PyObject *path = nullptr, *filename = nullptr, *since = nullptr, *key = nullptr,
           *origin = nullptr, *after = nullptr, *forks = nullptr;
  int strict = 0, live = 0, anchor = 0;
  unsigned int jobs = 1;
  // The format reads strict, live and anchor as truth values and jobs as an unsigned int; every
  // other argument stays an object to be converted below.
  if (!PyArg_ParseTuple(args, "OOOOOppIOpO", &path, &filename, &since, &key, &origin, &strict,
                        &live, &jobs, &after, &anchor, &forks)) {
    return std::nullopt;
  }
  auto fork_window = fork_window_value(forks);
  if (!fork_window) return std::nullopt;
  request.options.walk.forks = *fork_window;
  auto ledger = ledger_paths(path, filename);
  if (!ledger) return std::nullopt;
  request.ledger = std::move(*ledger);
  // Starts as the first path; for segments, audit_request replaces it once it knows which segment
  // the positions are in.
  request.path = request.ledger.paths[0];
  request.anchor = anchor != 0;
  auto after_text = optional_bytes_value(after, "after");
  if (!after_text) return std::nullopt;
  // The after anchor is parsed before since, key and origin, so a bad anchor is the first error
  // reported.
  if (*after_text) {
    request.options.after = anchor_argument(**after_text);
    if (!request.options.after) return std::nullopt;
  }
  auto since_text = optional_bytes_value(since, "since");
  auto key_text = optional_bytes_value(key, "key");
  auto origin_text = optional_bytes_value(origin, "origin");
  // All three are converted before any one is checked; a None argument gives an empty inner
  // optional, not a failure.
  if (!since_text || !key_text || !origin_text) return std::nullopt;
  if (*since_text) {
    auto checkpoint = ledger::audit::parse_any_checkpoint(**since_text);
    // A checkpoint without a note is rejected because the origin fallback below reads
    // since->note->origin.
    if (!checkpoint || !checkpoint->note) {
      raise_failure(Failure::internal("the since note does not read back"));
      return std::nullopt;
    }
    request.since = std::move(*checkpoint);
  }
  if (*key_text) {
    auto signer = signer_of_text(**key_text);
    if (!signer) {
      raise_failure(signer.error());
      return std::nullopt;
    }
    request.key = std::move(*signer);
  }
  // Only an origin the caller gave is checked; one inherited from the since note is used as it
  // stands.
  if (*origin_text && !ledger::audit::is_checkpoint_origin(**origin_text)) {
    raise_failure(Failure::invalid_argument("origin takes a non-empty line of UTF-8 text without "
                                            "control characters, not " +
                                            ledger::tlog::display(**origin_text)));
    return std::nullopt;
  }
  // As the tool: the new note keeps the origin of the since note unless told another.
  request.origin = *origin_text ? std::move(*origin_text)
                   : request.since ? std::optional(request.since->note->origin)
                                   : std::nullopt;
  request.options.walk.jobs = jobs;
  request.options.walk.strict = strict != 0;
  request.options.live = live != 0;
  request.options.since = request.since;
  request.options.tree = true;
  // The anchor can be checked against the since checkpoint only when both are given.
  if (request.since && request.options.after) {
    auto checked = ledger::audit::check_after_anchor(*request.since, *request.options.after,
                                                     "the since checkpoint");
    if (!checked) {
      raise_failure(checked.error());
      return std::nullopt;
    }
  }
  // make_anchor dereferences request.key, so an anchor request without a key must be rejected
  // here, after every other argument has been read.
  if (request.anchor && !request.key) {
    raise_failure(Failure::invalid_argument("anchor needs key: an anchor is signed"));
    return std::nullopt;
  }
  return request;
}

// The exception of an audit that ended in an error.
PyObject* raise_audit_error(const CheckpointRequest& request, const Audit& audit) {
  // Open, read and internal errors are raised as ledger failures naming the segment found. The
  // other kinds fall through and become an invalid argument built from the tool's error text;
  // kCount_ is listed so that the switch covers every enumerator.
  switch (audit.error_kind) {
    case ErrorKind::kCannotOpen:
    case ErrorKind::kCannotRead:
    case ErrorKind::kInternal:
      return raise_ledger_failure(*audit.error, request.ledger, request.segment);
    case ErrorKind::kOtherLedger:
    case ErrorKind::kBadCheckpoint:
    case ErrorKind::kCount_:
      break;
  }
  const std::optional<ledger::cli::SinceCheckpoint> since =
      request.since ? std::optional(ledger::cli::SinceCheckpoint{*request.since, false})
                    : std::nullopt;
  return raise_failure(
      Failure::invalid_argument(ledger::cli::audit_error_text(request.path, audit, since)));
}

// ("note", note tuple) of an intact audit.
PyObject* note_result(const CheckpointRequest& request, const Audit& audit) {
  // Both makers take the resolved origin and the "origin=" prefix. An anchor needs the key, which
  // is guaranteed present by the check in read_request; a plain checkpoint may be unsigned.
  auto made = request.anchor ? ledger::audit::make_anchor(audit, request.origin, *request.key, "origin=")
                             : ledger::audit::make_checkpoint(audit, request.origin, request.key, "origin=");
  if (!made) {
    const Failure& failure = made.error();
    // Failures that are not invalid arguments pass through unchanged. An invalid-argument failure
    // gets the audited path as a prefix, e.g. "seg2.log: " followed by the library's message.
    if (failure.kind() != ledger::FailureKind::kInvalidArgument) return raise_failure(failure);
    return raise_failure(Failure::invalid_argument(ledger::tlog::display(request.path) + ": " +
                                                   failure.message()));
  }
  PyRef note = note_object(*made->note);
  if (!note) return nullptr;
  // The caller tells the results apart by the first element: "note" here, "broken" for a break.
  return Py_BuildValue("(sO)", "note", note.get());
}

// The audit of the ledger, or of its segments; with segments, `request`
// then names the one its positions are in.
Audit audit_request(CheckpointRequest& request) {
  const LedgerPaths& ledger = request.ledger;
  // A single file is audited directly. For segments, the result's segment index picks which path
  // the report's lines and offsets refer to.
  if (!ledger.segments) {
    return ledger::audit::audit_ledger(file_path(request.path), request.options);
  }
  ledger::audit::SegmentsAudit result =
      ledger::audit::audit_segments(file_paths(ledger.paths), request.options);
  request.path = ledger.paths[result.segment];
  request.segment = result.segment;
  return std::move(result.audit);
}

}  // namespace

PyObject* checkpoint_function(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::optional<CheckpointRequest> read = read_request(args);
    if (!read) return nullptr;
    CheckpointRequest& request = *read;
    Audit audit;
    std::atomic<bool> cancel{false};
    // The walk polls this flag; run_released is given the same flag, and a false return from it
    // ends the call with nullptr.
    request.options.walk.cancel = &cancel;
    // The lambda assigns audit and may rewrite request.path and request.segment; both are captured
    // by reference and used after the run.
    const bool done = run_released([&] { audit = audit_request(request); }, cancel);
    if (!done) return nullptr;
    switch (audit.outcome) {
      case Outcome::kIntact:
        return note_result(request, audit);
      case Outcome::kBroken: {
        // On a break, break_found is set, and the summary names request.path, which for segments
        // is the segment where the break lies.
        PyRef message = text_object(ledger::cli::break_summary(request.path, *audit.break_found));
        if (!message) return nullptr;
        return Py_BuildValue("(sO)", "broken", message.get());
      }
      case Outcome::kError:
        // Only an error outcome leaves the switch, so raise_audit_error is reached only for
        // kError.
        break;
    }
    return raise_audit_error(request, audit);
  });
}

}  // namespace audit_python
