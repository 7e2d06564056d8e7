// The ledger argument of the package's functions: one path, or the segments
// of one ledger (a list of paths, oldest first), read as their concatenation.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audit/segments.h"
#include "ledger/failure.h"
#include "ledger/platform.h"
#include "python_api.h"

namespace audit_python {

struct LedgerPaths {
  std::vector<std::string> paths;  // as given: "-" names a file
  std::vector<PyObject*> names;    // borrowed: each as the caller gave it, for an OSError
  bool segments = false;
};

// `path` bytes and `name` any object, or (segments) a list of bytes and a
// list of as many names. Nullopt with a TypeError or ValueError set otherwise.
std::optional<LedgerPaths> ledger_paths(PyObject* path, PyObject* name);

// The path the library opens for a path as given: "-" names a file here, not
// standard input.
std::string file_path(const std::string& path);
std::vector<std::string> file_paths(const std::vector<std::string>& paths);

// The ledger opened to be read as one file: the file itself (decompressed if
// gzip), or the segments' concatenation.
struct OpenedLedger {
  ledger::platform::File file;
  std::optional<ledger::audit::Concatenation> whole;
};

struct OpenFailure {
  ledger::Failure failure;
  std::size_t path = 0;  // which of the paths
};

std::expected<OpenedLedger, OpenFailure> open_ledger(const LedgerPaths& ledger);

// Raises `failure` of the ledger's path number `path`, as raise_failure does
// with its name. An OSError without an errno carries no filename: for
// segments the message then names the segment.
PyObject* raise_ledger_failure(const ledger::Failure& failure, const LedgerPaths& ledger,
                               std::size_t path);

// A break found in the opened ledger, with its position in the segment it is
// in, and that segment's path.
struct PlacedBreak {
  ledger::audit::Break found;
  std::string path;
};
PlacedBreak place_break(const LedgerPaths& ledger, const OpenedLedger& opened,
                        ledger::audit::Break found);

}  // namespace audit_python
