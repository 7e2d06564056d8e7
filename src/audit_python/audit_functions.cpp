// audit() and entries(): the ledger's verdict and its entries, for the
// package's _audit.py and _entries.py, which make the records.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audit/audit.h"
#include "cli/command.h"
#include "cli/report.h"
#include "entry_stream.h"
#include "errors.h"
#include "functions.h"
#include "ledger/platform.h"
#include "ledger_audit.h"
#include "released.h"
#include "segment_paths.h"
#include "values.h"

namespace audit_python {

using pyext::PyRef;
using pyext::new_reference;

namespace {

// The arguments' inputs as the Python layer passes them: (path, name, text),
// the path and text as bytes or None, the name the object an OSError names.
struct InputArgument {
  AuditInput input;
  PyObject* name = nullptr;  // borrowed from the arguments
};

std::optional<InputArgument> input_argument(PyObject* tuple, const char* what) {
  PyObject* path = nullptr;
  PyObject* name = nullptr;
  PyObject* text = nullptr;
  if (!PyArg_ParseTuple(tuple, "OOO", &path, &name, &text)) return std::nullopt;
  InputArgument argument;
  argument.name = name;
  if (path != Py_None) {
    auto value = bytes_value(path, what);
    if (!value) return std::nullopt;
    argument.input.path = std::move(*value);
    return argument;
  }
  auto value = bytes_value(text, what);
  if (!value) return std::nullopt;
  argument.input.text = std::move(*value);
  return argument;
}

std::optional<std::optional<InputArgument>> optional_input(PyObject* object, const char* what) {
  if (object == Py_None) return std::optional<InputArgument>();
  auto argument = input_argument(object, what);
  if (!argument) return std::nullopt;
  return std::optional<InputArgument>(std::move(*argument));
}

// The number of jobs of an int object; ValueError outside 1 to kMaxJobs.
std::optional<unsigned> jobs_value(PyObject* object) {
  const Py_ssize_t jobs = PyLong_AsSsize_t(object);
  if (jobs == -1 && PyErr_Occurred() != nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return std::nullopt;
    PyErr_Clear();
  } else if (jobs >= 1 && jobs <= static_cast<Py_ssize_t>(ledger::cli::kMaxJobs)) {
    return static_cast<unsigned>(jobs);
  }
  PyErr_Format(PyExc_ValueError, "jobs takes a whole number from 1 to %u, not %R",
               ledger::cli::kMaxJobs, object);
  return std::nullopt;
}

// (json, entries, last_line, bytes, head, intact, notice or None)
PyObject* report_object(const AuditReport& report) {
  PyRef json = text_object(report.json);
  PyRef entries = number_object(report.entries);
  PyRef last_line = number_object(report.last_line);
  PyRef bytes = number_object(report.bytes);
  PyRef head = text_object(report.head);
  PyRef intact(PyBool_FromLong(report.intact ? 1 : 0));
  PyRef notice = report.notice ? text_object(*report.notice) : PyRef::borrow(Py_None);
  if (!json || !entries || !last_line || !bytes || !head || !intact || !notice) return nullptr;
  return PyTuple_Pack(7, json.get(), entries.get(), last_line.get(), bytes.get(), head.get(),
                      intact.get(), notice.get());
}

struct AuditCall {
  AuditArguments arguments;
  PyObject* names[4] = {nullptr, nullptr, nullptr, nullptr};  // by AuditRole
  std::vector<PyObject*> segment_names;                        // with segments, for kLedger
};

// The ledger argument: (path, name, None), or a list of them, the segments.
bool read_ledger(PyObject* ledger, AuditCall& call) {
  const bool segments = PyList_Check(ledger) != 0;
  const Py_ssize_t count = segments ? PyList_Size(ledger) : 1;
  if (segments && count == 0) {
    PyErr_SetString(PyExc_ValueError, "path holds no segments");
    return false;
  }
  for (Py_ssize_t k = 0; k < count; ++k) {
    auto input = input_argument(segments ? PyList_GetItem(ledger, k) : ledger, "path");
    if (!input) return false;
    if (!input->input.path) {
      PyErr_SetString(PyExc_TypeError, "path must be bytes");
      return false;
    }
    if (segments) {
      call.arguments.segments.push_back(std::move(*input->input.path));
      call.segment_names.push_back(input->name);
    } else {
      call.arguments.path = std::move(*input->input.path);
      call.names[static_cast<int>(AuditRole::kLedger)] = input->name;
    }
  }
  return true;
}

std::optional<AuditCall> audit_call(PyObject* args) {
  PyObject *ledger = nullptr, *since = nullptr, *pub = nullptr, *jobs = nullptr, *after = nullptr;
  PyObject *max_breaks = nullptr, *forks = nullptr;
  int strict = 0, live = 0;
  if (!PyArg_ParseTuple(args, "OOOppOOOO", &ledger, &since, &pub, &strict, &live, &jobs, &after,
                        &max_breaks, &forks)) {
    return std::nullopt;
  }
  auto fork_window = fork_window_value(forks);
  if (!fork_window) return std::nullopt;
  auto after_input = optional_input(after, "after");
  if (!after_input) return std::nullopt;
  AuditCall call;
  if (!read_ledger(ledger, call)) return std::nullopt;
  auto since_input = optional_input(since, "since");
  if (!since_input) return std::nullopt;
  auto pub_input = optional_input(pub, "pub");
  if (!pub_input) return std::nullopt;
  auto job_count = jobs_value(jobs);
  if (!job_count) return std::nullopt;
  if (*since_input) {
    call.arguments.since = std::move((*since_input)->input);
    call.names[static_cast<int>(AuditRole::kSince)] = (*since_input)->name;
  }
  if (*after_input) {
    call.arguments.after = std::move((*after_input)->input);
    call.names[static_cast<int>(AuditRole::kAfter)] = (*after_input)->name;
  }
  if (*pub_input) {
    call.arguments.pub = std::move((*pub_input)->input);
    call.names[static_cast<int>(AuditRole::kPub)] = (*pub_input)->name;
  }
  call.arguments.strict = strict != 0;
  call.arguments.live = live != 0;
  call.arguments.jobs = *job_count;
  if (max_breaks != Py_None) {
    // The package has checked it: a whole number from 1 to 100,000.
    const unsigned long long limit = PyLong_AsUnsignedLongLong(max_breaks);
    if (PyErr_Occurred() != nullptr) return std::nullopt;
    call.arguments.max_breaks = limit;
  }
  call.arguments.forks = *fork_window;
  return call;
}

// audit((path, name, None) or a list of them, since, pub, strict, live, jobs,
// after, max_breaks, fork window): since, pub and after are None or (path,
// name, text); max_breaks None or the number of breaks to list when every
// break is wanted; the fork window None or that of a tree of chains.
PyObject* audit_function(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    std::optional<AuditCall> call = audit_call(args);
    if (!call) return nullptr;
    std::atomic<bool> cancel{false};
    std::optional<std::expected<AuditReport, AuditFailure>> result;
    if (!run_released([&] { result.emplace(run_audit(call->arguments, cancel)); }, cancel)) {
      return nullptr;
    }
    if (!*result) {
      const AuditFailure& failure = result->error();
      if (failure.role == AuditRole::kLedger && !call->segment_names.empty()) {
        const LedgerPaths segments{call->arguments.segments, call->segment_names, true};
        return raise_ledger_failure(failure.failure, segments, failure.segment);
      }
      return raise_failure(failure.failure, call->names[static_cast<int>(failure.role)]);
    }
    return report_object(**result);
  });
}

// An entries() stream, owned by its capsule.
struct StreamHandle {
  std::unique_ptr<EntryStream> stream;
  LedgerPaths ledger;    // as given, for the break's message
  OpenedLedger opened;   // the segments' places (the stream holds the file)
  PyRef name;            // the path as the caller gave it, for an OSError
};

constexpr const char* kStreamName = "quorvel_ledger_audit._native.EntryStream";

void release_stream(PyObject* capsule) {
  auto* handle = static_cast<StreamHandle*>(PyCapsule_GetPointer(capsule, kStreamName));
  try {
    delete handle;
  } catch (...) {
    // The producer could not be joined (the system refused): nothing to do
    // from a destructor.
  }
}

StreamHandle* stream_of(PyObject* capsule) {
  return static_cast<StreamHandle*>(PyCapsule_GetPointer(capsule, kStreamName));
}

// entries_open(path, name, start, stop or None, verified, fork window or None) -> stream
PyObject* entries_open(PyObject* /*module*/, PyObject* args) {
  return guarded([&]() -> PyObject* {
    PyObject *path = nullptr, *name = nullptr, *stop = nullptr, *forks = nullptr;
    unsigned long long start = 0;
    int verified = 1;
    if (!PyArg_ParseTuple(args, "OOKOpO", &path, &name, &start, &stop, &verified, &forks)) {
      return nullptr;
    }
    auto ledger = ledger_paths(path, name);
    if (!ledger) return nullptr;
    auto fork_window = fork_window_value(forks);
    if (!fork_window) return nullptr;
    EntryRange range{.start = start, .verified = verified != 0, .forks = *fork_window};
    if (stop != Py_None) {
      range.stop = PyLong_AsUnsignedLongLong(stop);
      if (PyErr_Occurred() != nullptr) return nullptr;
    }
    std::optional<std::expected<OpenedLedger, OpenFailure>> opened;
    std::atomic<bool> cancel{false};
    if (!run_released([&] { opened.emplace(open_ledger(*ledger)); }, cancel)) return nullptr;
    if (!*opened) {
      return raise_ledger_failure(opened->error().failure, *ledger, opened->error().path);
    }
    auto handle = std::make_unique<StreamHandle>();
    handle->stream = std::make_unique<EntryStream>(std::move((*opened)->file), range);
    handle->opened = std::move(**opened);  // the segments' places; the stream has the file
    handle->name = PyRef::borrow(ledger->segments ? ledger->names.back() : name);
    handle->ledger = std::move(*ledger);
    handle->stream->start();
    PyObject* capsule = PyCapsule_New(handle.get(), kStreamName, release_stream);
    if (capsule != nullptr) static_cast<void>(handle.release());
    return capsule;
  });
}

PyObject* entry_tuple(const EntryRecord& entry) {
  PyRef fields[] = {number_object(entry.index),    text_object(entry.timestamp),
                    text_object(entry.prev_hash),   text_object(entry.actor),
                    PyRef(PyFloat_FromDouble(entry.delta_i)), text_object(entry.payload),
                    text_object(entry.signature),   number_object(entry.line),
                    number_object(entry.offset)};
  for (const PyRef& field : fields) {
    if (!field) return nullptr;
  }
  return PyTuple_Pack(9, fields[0].get(), fields[1].get(), fields[2].get(), fields[3].get(),
                      fields[4].get(), fields[5].get(), fields[6].get(), fields[7].get(),
                      fields[8].get());
}

// entries_next(stream) -> [(index, timestamp, prev_hash, actor, delta_i,
// payload, signature, line, offset), ...]; [] once no entry is left.
PyObject* entries_next(PyObject* /*module*/, PyObject* capsule) {
  return guarded([&]() -> PyObject* {
    StreamHandle* handle = stream_of(capsule);
    if (handle == nullptr) return nullptr;
    EntryStream& stream = *handle->stream;
    if (!wait_released(stream.mutex(), stream.changed(), [&] { return stream.ready(); })) {
      return nullptr;
    }
    const EntryBatch batch = stream.take();
    PyRef list(PyList_New(static_cast<Py_ssize_t>(batch.size())));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < batch.size(); ++k) {
      PyObject* entry = entry_tuple(batch[k]);
      if (entry == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), entry);  // steals `entry`
    }
    return list.release();
  });
}

// entries_end(stream) -> None, or (the tool's first report line, the JSON
// report whose "break" is the break) once entries_next has given []; a read
// failure is raised.
PyObject* entries_end(PyObject* /*module*/, PyObject* capsule) {
  return guarded([&]() -> PyObject* {
    StreamHandle* handle = stream_of(capsule);
    if (handle == nullptr) return nullptr;
    const EntryStream& stream = *handle->stream;
    if (stream.stopped()) return new_reference(Py_None);
    if (stream.failure()) return raise_failure(*stream.failure(), handle->name.get());
    if (!stream.break_found()) return new_reference(Py_None);
    const PlacedBreak placed = place_break(handle->ledger, handle->opened, *stream.break_found());
    ledger::audit::Audit broken;
    broken.outcome = ledger::audit::Outcome::kBroken;
    broken.break_found = placed.found;
    PyRef summary = text_object(ledger::cli::break_summary(placed.path, placed.found));
    PyRef json = text_object(ledger::cli::audit_json("entries", placed.path, broken, std::nullopt));
    if (!summary || !json) return nullptr;
    return PyTuple_Pack(2, summary.get(), json.get());
  });
}

// entries_close(stream): stops and joins the producer; the stream gives nothing more.
PyObject* entries_close(PyObject* /*module*/, PyObject* capsule) {
  return guarded([&]() -> PyObject* {
    StreamHandle* handle = stream_of(capsule);
    if (handle == nullptr) return nullptr;
    handle->stream->stop();
    return new_reference(Py_None);
  });
}

PyMethodDef audit_table[] = {
    {"audit", audit_function, METH_VARARGS, nullptr},
    {"entries_open", entries_open, METH_VARARGS, nullptr},
    {"entries_next", entries_next, METH_O, nullptr},
    {"entries_end", entries_end, METH_O, nullptr},
    {"entries_close", entries_close, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const PyMethodDef* audit_functions() { return audit_table; }

}  // namespace audit_python
