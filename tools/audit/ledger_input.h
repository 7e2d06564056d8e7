// Opening a ledger to audit, wherever its bytes come from: a regular file, a
// gzip file (logrotate's compressed segments), or standard input ("-").
//
// Every reader of the audit (ranges on several threads, the diagnosis of a
// break, checks at offsets) reads a regular file at positions. A gzip file or
// standard input is therefore first written, decompressed, to an unlinked
// temporary file (platform::create_unlinked_temporary), which is audited in
// its place: memory stays bounded, the disk space needed is the decompressed
// size, and every position reported is one of the decompressed bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "ledger/failure.h"
#include "ledger/platform.h"

namespace ledger::audit {

// Why --live refuses standard input and gzip files: it follows a file that grows.
inline constexpr std::string_view kLiveReadsFiles =
    "--live follows a file as it grows; a gzip file or standard input is read whole";

// The operand that names standard input.
inline constexpr std::string_view kStandardInput = "-";

enum class InputForm : std::uint8_t {
  kFile,           // a regular file, read where it is
  kGzip,           // a gzip file, decompressed to a temporary file
  kStdin,          // standard input (decompressed too, when it is gzip)
};

struct LedgerInput {
  platform::File file;
  InputForm form = InputForm::kFile;
};

struct InputFailure {
  Failure failure;
  bool opened = false;  // it was opened: reading or decompressing it failed
};

// A file whose first bytes are gzip's magic (1f 8b) is read as gzip: such
// bytes are never valid UTF-8, so never a ledger's. Concatenated gzip members
// are one stream. A corrupt or truncated stream, or bytes after it that are
// not gzip, is a failure of kind kIo that says so.
std::expected<LedgerInput, InputFailure> open_ledger_input(std::string_view path);

}  // namespace ledger::audit
