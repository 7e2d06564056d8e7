// Proofs: made from a ledger file as `quorvel-ledger prove` makes them, read,
// and checked against checkpoint notes as `check-proof` checks them.
#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <variant>

#include "audit/file_proof.h"
#include "cli/report.h"
#include "errors.h"
#include "ledger/platform.h"
#include "released.h"
#include "segment_paths.h"
#include "tlog/json.h"
#include "tlog/proof_check.h"
#include "tlog_parts.h"
#include "tlog_values.h"
#include "values.h"

namespace audit_python {

using ledger::Failure;
using ledger::Result;
using ledger::tlog::ConsistencyProof;
using ledger::tlog::InclusionProof;
using ledger::tlog::TreeNote;
using ledger::tlog::display;
using pyext::PyRef;

namespace {

// The view borrows the buffer that PyArg_ParseTuple's y# format hands out, so it stays valid only
// while the argument tuple holds that bytes object. y# never gives a negative size.
std::string_view view_of(const char* data, Py_ssize_t size) {
  return {data, static_cast<std::size_t>(size)};
}

// What the caller asked a proof of: the notes, and for an inclusion proof the entry.
struct ProofTarget {
  // The checkpoint every proof ends at. With `old` unset, the proof asked for is an inclusion
  // proof of `entry`. With `old` set, it is a consistency proof from `old` to this note.
  TreeNote note;
  std::optional<TreeNote> old;
  std::optional<std::uint64_t> entry;
  std::optional<ledger::audit::Anchor> after;  // the anchor the file continues
};

// With an anchor: the notes are of its origin, and nothing proven lies below it.
Result<void> check_after(const ProofTarget& target) {
  // Precondition: `target.after` is set. check_target calls this only in that case.
  const ledger::audit::Anchor& anchor = *target.after;
  // check_after_anchor's failure is passed back unchanged, before any size is compared.
  if (auto checked = ledger::audit::check_after_anchor(target.note, anchor, "the checkpoint"); !checked) {
    return checked;
  }
  const std::string size = std::to_string(anchor.size());
  if (target.old && target.old->size < anchor.size()) {
    return ledger::fail(Failure::invalid_argument(
        "the old checkpoint (size " + std::to_string(target.old->size) + ") is older than the anchor (size " +
        size + "), whose entries are deleted: keep the proof from it to the anchor, made before the "
        "deletion with prove_consistency(path, old=old, new=anchor), beside this one from the anchor"));
  }
  // Entry indexes start at 0. With an anchor of size 100, entries 0 to 99 are gone, so entry 99 is
  // refused and entry 100 passes.
  if (target.entry && *target.entry < anchor.size()) {
    return ledger::fail(Failure::invalid_argument("entry " + std::to_string(*target.entry) +
                                                  " is below the anchor (size " + size + "): it was deleted"));
  }
  return {};
}

// Whether a proof can be asked for `target` at all, as prove checks it.
Result<void> check_target(const ProofTarget& target) {
  // Indexes run from 0 to size - 1. Entry 5 in a tree of size 5 is refused here, before the file
  // is opened.
  if (target.entry && *target.entry >= target.note.size) {
    return ledger::fail(Failure::invalid_argument(
        "entry " + std::to_string(*target.entry) + " is not in the checkpoint's tree of size " +
        std::to_string(target.note.size)));
  }
  // The anchor checks come after the range check and before the old note is compared with the new
  // one.
  if (target.after) {
    if (auto checked = check_after(target); !checked) return checked;
  }
  // An inclusion proof needs no second note, so it is accepted here.
  if (!target.old) return {};
  if (target.old->origin != target.note.origin) {
    return ledger::fail(Failure::invalid_argument("the checkpoints have different origins: " +
                                                  display(target.old->origin) + " and " +
                                                  display(target.note.origin)));
  }
  // Equal sizes pass. Only an old note larger than the new one is refused.
  if (target.old->size > target.note.size) {
    return ledger::fail(Failure::invalid_argument(
        "the old checkpoint (size " + std::to_string(target.old->size) +
        ") is not older than the new one (size " + std::to_string(target.note.size) + ")"));
  }
  return {};
}

// (kind, value): ("proof", proof tuple), ("broken", the break's first report
// line) or ("refused", why the file gives no proof for a note).
PyObject* proof_result(const LedgerPaths& ledger, const OpenedLedger& opened,
                       const ProofTarget& target, const ledger::audit::NoteProof& made) {
  // The refusal message always names the first path, even when the ledger is given as segments.
  const std::string& path = ledger.paths[0];
  // The outcomes are tested in order: a break, then a refusal, then a proof. `made.proof` is
  // dereferenced without a check once neither of the first two is set.
  if (made.break_found) {
    // The break's line and offset are counted in the concatenation. place_break turns them into a
    // position within the segment that holds the break.
    const PlacedBreak placed = place_break(ledger, opened, *made.break_found);
    PyRef message = text_object(ledger::cli::break_summary(placed.path, placed.found));
    if (!message) return nullptr;
    return Py_BuildValue("(sO)", "broken", message.get());
  }
  if (made.refused != nullptr) {
    const std::uint64_t size = made.refused->size;
    // `refused` is compared by address with the note this call received. target is the same object
    // prove_function passed to prove_for_notes, so any other address is the old note. With no old
    // note, the plain wording "checkpoint's" is used.
    const char* which = made.refused != &target.note ? "old checkpoint's"
                        : target.old                 ? "new checkpoint's"
                                                     : "checkpoint's";
    // Example: size 1 reads "its first 1 entry line", and size 3 reads "its first 3 entry lines".
    PyRef message = text_object(display(path) + ": its first " + std::to_string(size) +
                                (size == 1 ? " entry line" : " entry lines") + " no longer give the " +
                                which + " root hash: no proof");
    if (!message) return nullptr;
    return Py_BuildValue("(sO)", "refused", message.get());
  }
  PyRef proof = proof_object(*made.proof);
  if (!proof) return nullptr;
  return Py_BuildValue("(sO)", "proof", proof.get());
}

// prove's arguments.
struct ProveArgs {
  LedgerPaths ledger;
  ProofTarget target;
};

// Nullopt with an exception set when the arguments do not do.
std::optional<ProveArgs> read_prove_args(PyObject* args) {
  // Each failing step returns nullopt with a Python exception already set. `out` is then discarded
  // half filled.
  ProveArgs out;
  const char* note_text = nullptr;
  Py_ssize_t note_size = 0;
  PyObject *path = nullptr, *filename = nullptr, *entry = nullptr, *old = nullptr,
           *after = nullptr;
  // path and filename are kept as objects for ledger_paths. The note comes as bytes. entry, old
  // and after may each be None.
  if (!PyArg_ParseTuple(args, "OOy#OOO", &path, &filename, &note_text, &note_size, &entry, &old,
                        &after)) {
    return std::nullopt;
  }
  // The anchor text is read before the ledger paths. A parse failure here is raised as an internal
  // failure, not as an invalid argument.
  auto after_text = optional_bytes_value(after, "after");
  if (!after_text) return std::nullopt;
  if (*after_text) {
    auto anchor = ledger::audit::parse_anchor(**after_text);
    if (!anchor) {
      raise_failure(Failure::internal("the after anchor does not read back: " + anchor.error().message()));
      return std::nullopt;
    }
    out.target.after = std::move(*anchor);
  }
  // The names in `ledger` are borrowed from `args`, which outlives this call's result.
  auto ledger = ledger_paths(path, filename);
  if (!ledger) return std::nullopt;
  out.ledger = std::move(*ledger);
  auto note = note_of(view_of(note_text, note_size));
  if (!note) {
    raise_failure(note.error());
    return std::nullopt;
  }
  out.target.note = std::move(*note);
  if (entry != Py_None) {
    // PyLong_AsUnsignedLongLong raises OverflowError for a negative number and TypeError for a
    // non-integer. PyErr_Occurred separates that error return from a real maximum value.
    const unsigned long long index = PyLong_AsUnsignedLongLong(entry);
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    out.target.entry = index;
  }
  auto old_text = optional_bytes_value(old, "old");
  if (!old_text) return std::nullopt;
  if (*old_text) {
    auto old_note = note_of(**old_text);
    if (!old_note) {
      raise_failure(old_note.error());
      return std::nullopt;
    }
    out.target.old = std::move(*old_note);
  }
  return out;
}

// The proof the caller handed back, read again.
Result<ledger::tlog::Proof> proof_of(std::string_view text) {
  // This keeps a parse failure's kind only on success. Any failure becomes internal, unlike
  // parse_proof_function, which raises the parser's own failure.
  auto proof = ledger::tlog::parse_proof(text);
  if (proof) return proof;
  return ledger::fail(Failure::internal("a proof's text does not read back: " + proof.error().message()));
}

// None when `verdict` is proven; its reason otherwise.
PyObject* verdict_object(const Result<std::string>& verdict) {
  // new_reference gives the caller its own reference to None.
  if (verdict) return pyext::new_reference(Py_None);
  // Only an invalid-argument failure is a verdict, returned as its message string. Any other kind
  // is raised as an exception.
  if (verdict.error().kind() != ledger::FailureKind::kInvalidArgument) {
    return raise_failure(verdict.error());
  }
  return text_object(verdict.error().message()).release();
}

// The verifier key of `object`, bytes or None; nullopt with an exception set
// for anything else.
std::optional<std::optional<ledger::tlog::VerifierKey>> optional_verifier(PyObject* object) {
  // The result has three states. Outer nullopt means an exception is set. Inner nullopt means None
  // was given. Otherwise it holds the parsed key.
  auto text = optional_bytes_value(object, "pub");
  if (!text) return std::nullopt;
  if (!*text) return std::optional<ledger::tlog::VerifierKey>();
  auto key = verifier_of_text(**text);
  if (!key) {
    raise_failure(key.error());
    return std::nullopt;
  }
  return std::optional(std::move(*key));
}

using LabelledNotes = std::initializer_list<std::pair<const char*, const TreeNote*>>;

// Why `key`, when given, does not vouch for the notes, each named by its
// label; nullopt when it does or when no key was given.
Result<std::optional<std::string>> unvouched(const std::optional<ledger::tlog::VerifierKey>& key,
                                             LabelledNotes notes) {
  // Without a key no signature is required, so every note counts as vouched.
  if (!key) return std::optional<std::string>();
  // Notes are tried in the order given, and the first that the key does not vouch for is reported.
  // Its label is prefixed to the reason. A failure of the check itself stops the loop and is
  // returned as a failure.
  for (const auto& [label, note] : notes) {
    auto why = ledger::tlog::unvouched_note(*note, *key);
    if (!why) return ledger::fail(std::move(why).error());
    if (*why) return std::string(label) + **why;
  }
  return std::optional<std::string>();
}

// Null with an exception set, or the reason the key does not vouch, or None
// when the proof holds, or its reason.
PyObject* check_result(const std::optional<ledger::tlog::VerifierKey>& key, LabelledNotes notes,
                       const std::function<Result<std::string>()>& check) {
  // Signatures are checked first. `check` is a callable so that the proof is checked only once
  // every note is vouched for.
  auto why = unvouched(key, notes);
  if (!why) return raise_failure(why.error());
  if (*why) return text_object(**why).release();
  return verdict_object(check());
}

}  // namespace

PyObject* prove_function(PyObject*, PyObject* args) {
  // guarded wraps the body. Each early nullptr return relies on an exception already set by the
  // call that failed.
  return guarded([&]() -> PyObject* {
    const std::optional<ProveArgs> read = read_prove_args(args);
    if (!read) return nullptr;
    const auto& [ledger, target] = *read;
    // The target is checked while the interpreter lock is still held, before any file is opened.
    if (auto checked = check_target(target); !checked) return raise_failure(checked.error());
    std::optional<std::expected<OpenedLedger, OpenFailure>> opened;
    std::optional<Result<ledger::audit::NoteProof>> made;
    std::atomic<bool> cancel{false};
    // The lambda runs with the lock released, so it touches only C++ values. open_ledger reads
    // `ledger.paths` and never the borrowed names. `cancel` is passed to prove_for_notes so that
    // run_released can stop it.
    const bool done = run_released(
        [&] {
          opened.emplace(open_ledger(ledger));
          // When opening fails, `made` stays empty. It is read only after `opened` has been
          // checked below.
          if (!*opened) return;
          made = ledger::audit::prove_for_notes((*opened)->file, target.note, target.entry,
                                                target.old ? &*target.old : nullptr, &cancel,
                                                target.after ? &*target.after : nullptr);
        },
        cancel);
    // When run_released returns false, whatever the lambda produced is dropped.
    if (!done) return nullptr;
    if (!*opened) {
      const OpenFailure& failure = opened->error();
      // failure.path says which path or segment failed, so its own name becomes the OSError's
      // filename.
      return raise_ledger_failure(failure.failure, ledger, failure.path);
    }
    if (!*made) return raise_failure(made->error());
    return proof_result(ledger, **opened, target, **made);
  });
}

PyObject* parse_proof_function(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    // Unlike proof_of, the parser's failure is raised with its own kind.
    if (!PyArg_ParseTuple(args, "y#", &text, &size)) return nullptr;
    auto proof = ledger::tlog::parse_proof(view_of(text, size));
    if (!proof) return raise_failure(proof.error());
    return proof_object(*proof).release();
  });
}

PyObject* check_inclusion_function(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char *proof_text = nullptr, *note_text = nullptr;
    Py_ssize_t proof_size = 0, note_size = 0;
    PyObject* key = nullptr;
    if (!PyArg_ParseTuple(args, "y#y#O", &proof_text, &proof_size, &note_text, &note_size, &key)) {
      return nullptr;
    }
    // Both texts are parsed before either failure is raised. A bad proof is reported before a bad
    // note.
    auto proof = proof_of(view_of(proof_text, proof_size));
    auto note = note_of(view_of(note_text, note_size));
    if (!proof) return raise_failure(proof.error());
    if (!note) return raise_failure(note.error());
    // A parsed proof is either an inclusion or a consistency proof. The wrong kind for this
    // function is an internal failure, not a verdict.
    const auto* inclusion = std::get_if<InclusionProof>(&*proof);
    if (inclusion == nullptr) return raise_failure(Failure::internal("not an inclusion proof"));
    const auto verifier = optional_verifier(key);
    if (!verifier) return nullptr;
    return check_result(*verifier, {{"the checkpoint", &*note}},
                        [&] { return ledger::tlog::check_inclusion_proof(*inclusion, *note); });
  });
}

PyObject* check_consistency_function(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char *proof_text = nullptr, *old_text = nullptr, *new_text = nullptr;
    Py_ssize_t proof_size = 0, old_size = 0, new_size = 0;
    PyObject* key = nullptr;
    if (!PyArg_ParseTuple(args, "y#y#y#O", &proof_text, &proof_size, &old_text, &old_size,
                          &new_text, &new_size, &key)) {
      return nullptr;
    }
    auto proof = proof_of(view_of(proof_text, proof_size));
    auto old_note = note_of(view_of(old_text, old_size));
    auto new_note = note_of(view_of(new_text, new_size));
    if (!proof) return raise_failure(proof.error());
    if (!old_note) return raise_failure(old_note.error());
    if (!new_note) return raise_failure(new_note.error());
    const auto* consistency = std::get_if<ConsistencyProof>(&*proof);
    if (consistency == nullptr) return raise_failure(Failure::internal("not a consistency proof"));
    const auto verifier = optional_verifier(key);
    if (!verifier) return nullptr;
    // The new note is checked before the old one. When the key vouches for neither, the new note's
    // reason is the one returned.
    return check_result(*verifier, {{"the new checkpoint", &*new_note}, {"the old checkpoint", &*old_note}},
                        [&] {
                          return ledger::tlog::check_consistency_proof(*consistency, *old_note,
                                                                       *new_note);
                        });
  });
}

}  // namespace audit_python
