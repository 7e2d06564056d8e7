/*
 * These functions turn the Python ledger argument into LedgerPaths, open it as one readable file,
 * and map failures and break positions back to the path they concern. ledger_paths runs with the
 * interpreter lock held and keeps the caller's name objects borrowed. open_ledger uses only the
 * path strings. raise_ledger_failure and place_break index `paths` and `names` by the same
 * position that open_ledger or segment_position reports.
 */
#include "segment_paths.h"

#include <utility>

#include "audit/ledger_input.h"
#include "errors.h"
#include "tlog/json.h"
#include "values.h"

namespace audit_python {

std::optional<LedgerPaths> ledger_paths(PyObject* path, PyObject* name) {
  LedgerPaths ledger;
  // A non-list path is a single ledger, and its name may be any object, even None.
  if (PyList_Check(path) == 0) {
    auto value = bytes_value(path, "path");
    if (!value) return std::nullopt;
    ledger.paths.push_back(std::move(*value));
    ledger.names.push_back(name);
    return ledger;
  }
  const Py_ssize_t count = PyList_Size(path);
  // Both lists are checked for equal length before the empty case. Two empty lists get the
  // ValueError below.
  if (PyList_Check(name) == 0 || PyList_Size(name) != count) {
    PyErr_SetString(PyExc_TypeError, "the segments' names must be a list as long as theirs");
    return std::nullopt;
  }
  if (count == 0) {
    PyErr_SetString(PyExc_ValueError, "path holds no segments");
    return std::nullopt;
  }
  ledger.segments = true;
  for (Py_ssize_t k = 0; k < count; ++k) {
    // PyList_GetItem returns borrowed references. The names stay valid only while the caller's
    // list is alive.
    auto value = bytes_value(PyList_GetItem(path, k), "path");
    if (!value) return std::nullopt;
    ledger.paths.push_back(std::move(*value));
    ledger.names.push_back(PyList_GetItem(name, k));
  }
  return ledger;
}

std::string file_path(const std::string& path) {
  // The library would read "-" as standard input. Writing "./-" makes it open the file called "-".
  return path == ledger::audit::kStandardInput ? "./-" : path;
}

std::vector<std::string> file_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) files.push_back(file_path(path));
  return files;
}

std::expected<OpenedLedger, OpenFailure> open_ledger(const LedgerPaths& ledger) {
  if (ledger.segments) {
    auto whole = ledger::audit::concatenate_segments(file_paths(ledger.paths));
    if (!whole) {
      // The concatenation reports which segment failed, and that index becomes `path`. This lets
      // raise_ledger_failure pick that segment's name.
      return std::unexpected(OpenFailure{std::move(whole.error().failure.failure),
                                         whole.error().segment});
    }
    ledger::platform::File file = std::move(whole->file);
    return OpenedLedger{std::move(file), std::move(*whole)};
  }
  auto input = ledger::audit::open_ledger_input(file_path(ledger.paths[0]));
  if (!input) return std::unexpected(OpenFailure{std::move(input.error().failure), 0});
  return OpenedLedger{std::move(input->file), std::nullopt};
}

PyObject* raise_ledger_failure(const ledger::Failure& failure, const LedgerPaths& ledger,
                               std::size_t path) {
  // For segments, an I/O failure with no system error carries no filename. The failing segment's
  // displayed path is put in front of the message instead.
  if (ledger.segments && failure.kind() == ledger::FailureKind::kIo &&
      !system_error_of(failure.message())) {
    return raise_failure(ledger::Failure::io(ledger::tlog::display(ledger.paths[path]) + ": " +
                                             failure.message()));
  }
  return raise_failure(failure, ledger.names[path]);
}

PlacedBreak place_break(const LedgerPaths& ledger, const OpenedLedger& opened,
                        ledger::audit::Break found) {
  // A single file needs no mapping: the break already counts within paths[0].
  if (!opened.whole) return {std::move(found), ledger.paths[0]};
  const ledger::audit::SegmentPosition at =
      ledger::audit::segment_position(*opened.whole, found.line, found.offset);
  // Only line and offset are rewritten. The rest of the break is kept as it was found.
  found.line = at.line;
  found.offset = at.offset;
  return {std::move(found), ledger.paths[at.segment]};
}

}  // namespace audit_python
