// Keys and notes; the table of every function of keys, notes, checkpoints
// and proofs. Texts and paths come as bytes (the package encodes them), with
// the path object as the caller gave it for the filename of an OSError.
#include <string>

#include "audit/checkpoint_note.h"
#include "cli/inputs.h"
#include "cli/key_files.h"
#include "errors.h"
#include "functions.h"
#include "tlog/json.h"
#include "tlog_parts.h"
#include "tlog_values.h"
#include "values.h"

namespace audit_python {

using ledger::Failure;
using ledger::tlog::SignatureCheck;
using pyext::PyRef;

namespace {

// The bytes are copied, so the string outlives the argument tuple.
std::string text_of(const char* data, Py_ssize_t size) {
  return std::string(data, static_cast<std::size_t>(size));
}

// generate_key(name: bytes) -> signer tuple
PyObject* generate_key(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* name = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &name, &size)) return nullptr;
    // The name bytes are passed on as given. Any check of them is left to generate_signer, whose
    // failure is raised.
    auto key = ledger::tlog::generate_signer(std::string_view(name, static_cast<std::size_t>(size)));
    if (!key) return raise_failure(key.error());
    return signer_object(*key).release();
  });
}

// parse_signer_key(text: bytes) / parse_verifier_key(text: bytes)
template <bool kSigner>
PyObject* parse_key(PyObject*, PyObject* args) {
  // kSigner picks the parser at compile time. Each instantiation is its own entry in the table
  // below.
  return guarded([&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &text, &size)) return nullptr;
    const std::string_view view(text, static_cast<std::size_t>(size));
    if constexpr (kSigner) {
      auto key = ledger::tlog::parse_signer(view);
      if (!key) return raise_failure(key.error());
      return signer_object(*key).release();
    } else {
      auto key = ledger::tlog::parse_verifier(view);
      if (!key) return raise_failure(key.error());
      return verifier_object(*key).release();
    }
  });
}

// read_signer_key(path: bytes, filename) / read_verifier_key(path: bytes, filename)
template <bool kSigner>
PyObject* read_key(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    PyObject* filename = nullptr;
    if (!PyArg_ParseTuple(args, "y#O", &data, &size, &filename)) return nullptr;
    // The path is copied because raise_input_failure needs it for its message after the load has
    // failed.
    const std::string path = text_of(data, size);
    if constexpr (kSigner) {
      auto key = ledger::cli::load_signer(readable_path(path));
      if (!key) return raise_input_failure(key.error(), "signer key", path, filename);
      return signer_object(*key).release();
    } else {
      auto key = ledger::cli::load_verifier(readable_path(path));
      if (!key) return raise_input_failure(key.error(), "verifier key", path, filename);
      return verifier_object(*key).release();
    }
  });
}

// write_key_files(signer_key: bytes, key_path: bytes, key_filename, pub_path: bytes, pub_filename)
PyObject* write_key_files(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* key_text = nullptr;
    const char* key_path = nullptr;
    const char* pub_path = nullptr;
    Py_ssize_t key_size = 0, key_path_size = 0, pub_path_size = 0;
    PyObject* key_filename = nullptr;
    PyObject* pub_filename = nullptr;
    if (!PyArg_ParseTuple(args, "y#y#Oy#O", &key_text, &key_size, &key_path, &key_path_size,
                          &key_filename, &pub_path, &pub_path_size, &pub_filename)) {
      return nullptr;
    }
    // The signer key text is parsed first, so a bad key raises before either file is written.
    auto key = signer_of_text(std::string_view(key_text, static_cast<std::size_t>(key_size)));
    if (!key) return raise_failure(key.error());
    auto written = ledger::cli::write_key_files(*key, text_of(key_path, key_path_size),
                                                text_of(pub_path, pub_path_size));
    if (!written) {
      const ledger::cli::KeyFileFailure& failure = written.error();
      // The failure's `verifier` flag says which of the two files failed. The OSError then carries
      // that file's filename object: pub_filename for the verifier file, key_filename otherwise.
      return raise_failure(failure.failure, failure.verifier ? pub_filename : key_filename);
    }
    return pyext::new_reference(Py_None);
  });
}

// parse_note(text: bytes) -> note tuple
PyObject* parse_note(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &text, &size)) return nullptr;
    // parse_any_checkpoint accepts both checkpoint forms. Only the newer one carries a note, so
    // the earlier form is refused here.
    auto checkpoint = ledger::audit::parse_any_checkpoint(std::string_view(text, static_cast<std::size_t>(size)));
    if (!checkpoint) return raise_failure(checkpoint.error());
    if (!checkpoint->note) {
      return raise_failure(Failure::invalid_argument(
          "a checkpoint line of the earlier form has no tree; make a new checkpoint"));
    }
    return note_object(*checkpoint->note).release();
  });
}

// read_note(path: bytes, filename, line_form_reason: bytes) -> note tuple;
// a checkpoint line of the earlier form is refused as "PATH: " and the reason.
PyObject* read_note(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* data = nullptr;
    const char* reason = nullptr;
    Py_ssize_t size = 0, reason_size = 0;
    PyObject* filename = nullptr;
    if (!PyArg_ParseTuple(args, "y#Oy#", &data, &size, &filename, &reason, &reason_size)) {
      return nullptr;
    }
    const std::string path = text_of(data, size);
    auto checkpoint = ledger::cli::load_any_checkpoint(readable_path(path));
    if (!checkpoint) return raise_input_failure(checkpoint.error(), "checkpoint", path, filename);
    // The wording of the refusal comes from the caller, prefixed by the path as display shows it.
    // Example: a path "a.cp" gives the displayed path, ": ", then the reason.
    if (!checkpoint->note) {
      return raise_failure(Failure::invalid_argument(ledger::tlog::display(path) + ": " +
                                                     text_of(reason, reason_size)));
    }
    return note_object(*checkpoint->note).release();
  });
}

// parse_anchor(text: bytes) -> note tuple: the note of an anchor; ValueError
// "malformed anchor: ..." for anything else.
PyObject* parse_anchor(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &text, &size)) return nullptr;
    auto anchor = ledger::audit::parse_anchor(std::string_view(text, static_cast<std::size_t>(size)));
    // Whatever kind the parse failure has, it is raised as an invalid argument with the "malformed
    // anchor: " prefix.
    if (!anchor) return raise_failure(Failure::invalid_argument("malformed anchor: " + anchor.error().message()));
    return note_object(anchor->note()).release();
  });
}

// read_anchor(path: bytes, filename) -> note tuple; ValueError "PATH: malformed
// anchor: ..." for a file that holds no anchor.
PyObject* read_anchor(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    PyObject* filename = nullptr;
    if (!PyArg_ParseTuple(args, "y#O", &data, &size, &filename)) return nullptr;
    const std::string path = text_of(data, size);
    auto checkpoint = ledger::cli::load_any_checkpoint(readable_path(path));
    if (!checkpoint) return raise_input_failure(checkpoint.error(), "anchor", path, filename);
    // Reading the file and turning its checkpoint into an anchor are separate steps. Both failures
    // are raised through raise_input_failure with the "anchor" label.
    auto anchor = ledger::audit::anchor_of(std::move(*checkpoint));
    if (!anchor) return raise_input_failure(anchor.error(), "anchor", path, filename);
    return note_object(anchor->note()).release();
  });
}

// check_note_signature(note: bytes, verifier_key: bytes) -> "valid" | "missing" | "invalid"
PyObject* check_note_signature(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* note_text = nullptr;
    const char* key_text = nullptr;
    Py_ssize_t note_size = 0, key_size = 0;
    if (!PyArg_ParseTuple(args, "y#y#", &note_text, &note_size, &key_text, &key_size)) return nullptr;
    auto note = note_of(std::string_view(note_text, static_cast<std::size_t>(note_size)));
    if (!note) return raise_failure(note.error());
    auto key = verifier_of_text(std::string_view(key_text, static_cast<std::size_t>(key_size)));
    if (!key) return raise_failure(key.error());
    // A failure of the check itself is raised. Only a completed check yields one of the three
    // words.
    const auto check = ledger::tlog::check_note_signature(*note, *key);
    if (!check) return raise_failure(check.error());
    // The enum value indexes this array directly. The static_assert below ties 0, 1 and 2 to
    // valid, missing and invalid.
    const char* names[] = {"valid", "missing", "invalid"};
    return text_object(names[static_cast<int>(*check)]).release();
  });
}

// display(text: bytes) -> str: `text` as the tool shows a value from its input.
PyObject* display(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &text, &size)) return nullptr;
    return text_object(ledger::tlog::display(std::string_view(text, static_cast<std::size_t>(size))))
        .release();
  });
}

// is_checkpoint_origin(origin: bytes) -> bool: whether a new note may carry it.
PyObject* is_checkpoint_origin(PyObject*, PyObject* args) {
  return guarded([&]() -> PyObject* {
    const char* text = nullptr;
    Py_ssize_t size = 0;
    if (!PyArg_ParseTuple(args, "y#", &text, &size)) return nullptr;
    // PyBool_FromLong returns a new reference to True or False.
    return PyBool_FromLong(ledger::audit::is_checkpoint_origin(
        std::string_view(text, static_cast<std::size_t>(size))));
  });
}

// If the enum's values ever change, this fails at compile time instead of letting the name lookup
// above return the wrong word.
static_assert(static_cast<int>(SignatureCheck::kValid) == 0 &&
              static_cast<int>(SignatureCheck::kMissing) == 1 &&
              static_cast<int>(SignatureCheck::kInvalid) == 2);

// Every entry takes METH_VARARGS, so each function receives its arguments as one tuple. The
// all-null last entry ends the table for CPython. prove, parse_proof, check_inclusion and
// check_consistency are defined in proof_functions.cpp.
PyMethodDef tlog_table[] = {
    {"generate_key", generate_key, METH_VARARGS, nullptr},
    {"parse_signer_key", parse_key<true>, METH_VARARGS, nullptr},
    {"parse_verifier_key", parse_key<false>, METH_VARARGS, nullptr},
    {"read_signer_key", read_key<true>, METH_VARARGS, nullptr},
    {"read_verifier_key", read_key<false>, METH_VARARGS, nullptr},
    {"write_key_files", write_key_files, METH_VARARGS, nullptr},
    {"parse_note", parse_note, METH_VARARGS, nullptr},
    {"read_note", read_note, METH_VARARGS, nullptr},
    {"parse_anchor", parse_anchor, METH_VARARGS, nullptr},
    {"read_anchor", read_anchor, METH_VARARGS, nullptr},
    {"check_note_signature", check_note_signature, METH_VARARGS, nullptr},
    {"display", display, METH_VARARGS, nullptr},
    {"is_checkpoint_origin", is_checkpoint_origin, METH_VARARGS, nullptr},
    {"checkpoint", checkpoint_function, METH_VARARGS, nullptr},
    {"prove", prove_function, METH_VARARGS, nullptr},
    {"parse_proof", parse_proof_function, METH_VARARGS, nullptr},
    {"check_inclusion", check_inclusion_function, METH_VARARGS, nullptr},
    {"check_consistency", check_consistency_function, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The table is a static array, so the pointer stays valid for the life of the program.
const PyMethodDef* tlog_functions() { return tlog_table; }

}  // namespace audit_python
