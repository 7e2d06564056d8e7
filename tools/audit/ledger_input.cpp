/*
 * Opens a ledger operand so that every later reader gets a file it can read at positions. A
 * regular file whose first two bytes are not gzip's magic is returned as it is. Standard input,
 * and any file with the magic, are streamed through a ReadChunk callback into an unlinked
 * temporary file. materialise gathers the first bytes and hands them to inflate_into when they are
 * gzip and to copy_into otherwise; both work in kChunk pieces, so memory stays bounded. A failure
 * after the source opened is reported with `opened` set.
 */
#include "audit/ledger_input.h"

#include <zlib.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

namespace ledger::audit {
namespace {

// The size of each read from the source and of the inflate output buffer.
constexpr std::size_t kChunk = 1 << 16;
constexpr unsigned char kGzipMagic0 = 0x1f;
constexpr unsigned char kGzipMagic1 = 0x8b;

// Reads the next bytes of the source into the buffer; 0 at its end.
using ReadChunk = std::function<Result<std::size_t>(char* buffer, std::size_t size)>;

bool starts_gzip(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == kGzipMagic0 &&
         static_cast<unsigned char>(bytes[1]) == kGzipMagic1;
}

Failure gzip_failure(std::string_view what) {
  return Failure::io("not a valid gzip file: " + std::string(what));
}

Result<void> write_bytes(const platform::File& out, std::string_view bytes) {
  std::size_t written = 0;
  return platform::write_all(out, bytes, written);
}

// Owns a zlib inflate stream that reads gzip members.
class Inflater {
 public:
  // Window bits 15 plus 16 make zlib expect a gzip header and trailer rather than a zlib one.
  Inflater() { ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK; }
  Inflater(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

// Inflates `input` (whose first bytes are `first`) into `out`, member after member.
Result<void> inflate_into(std::string first, const ReadChunk& input, const platform::File& out) {
  Inflater inflater;
  if (!inflater.ready()) return fail(Failure::internal("zlib could not start inflating"));
  z_stream& stream = inflater.stream();
  std::string in = std::move(first);
  std::array<char, kChunk> output{};
  // This starts true because the caller has already seen gzip's magic in `first`.
  bool in_member = true;  // inside a member (else between members, or after the last)
  for (;;) {
    if (in.empty()) {
      in.resize(kChunk);
      auto got = input(in.data(), in.size());
      if (!got) return fail(std::move(got).error());
      in.resize(*got);
      // The source is exhausted; if a member is still open, the check after the loop reports
      // truncation.
      if (in.empty()) break;
    }
    if (!in_member) {
      // Another member must follow, or nothing at all.
      if (in.size() < 2 && static_cast<unsigned char>(in[0]) == kGzipMagic0) {
        std::array<char, 1> more{};
        auto got = input(more.data(), more.size());
        if (!got) return fail(std::move(got).error());
        in.append(more.data(), *got);
      }
      if (!starts_gzip(in)) return fail(gzip_failure("bytes after the gzip stream are not gzip"));
      // inflateReset keeps the gzip mode set by inflateInit2, so the next member's header is
      // parsed.
      if (inflateReset(&stream) != Z_OK) return fail(Failure::internal("zlib could not restart"));
      in_member = true;
    }
    stream.next_in = reinterpret_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    // A full output buffer may leave output pending after the last input byte.
    bool output_full = true;
    // The loop stops at Z_STREAM_END, so bytes past the member stay in `in` for the next round.
    while ((stream.avail_in > 0 || output_full) && status != Z_STREAM_END) {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
        return fail(gzip_failure(std::string("corrupt stream (") +
                                 (stream.msg != nullptr ? stream.msg : "invalid data") + ")"));
      }
      if (status == Z_MEM_ERROR) return fail(Failure::out_of_memory());
      // Z_BUF_ERROR with nothing written means no progress can be made without more input, so the
      // loop breaks to refill `in`.
      if (status == Z_BUF_ERROR && stream.avail_out == output.size()) break;
      output_full = stream.avail_out == 0;
      const std::size_t made = output.size() - stream.avail_out;
      if (auto written = write_bytes(out, {output.data(), made}); !written) {
        return fail(std::move(written).error());
      }
    }
    // Only the consumed bytes are dropped. For example, if 10 of 100 bytes follow a member's end,
    // those 10 remain and are checked as the next member.
    in.erase(0, in.size() - stream.avail_in);
    if (status == Z_STREAM_END) in_member = false;
  }
  if (in_member) return fail(gzip_failure("the stream is truncated"));
  return {};
}

// Copies `input` (whose first bytes are `first`) into `out` as it is.
Result<void> copy_into(std::string first, const ReadChunk& input, const platform::File& out) {
  std::string chunk = std::move(first);
  // Empty input writes nothing and leaves an empty temporary file.
  while (!chunk.empty()) {
    if (auto written = write_bytes(out, chunk); !written) return fail(std::move(written).error());
    chunk.resize(kChunk);
    auto got = input(chunk.data(), chunk.size());
    if (!got) return fail(std::move(got).error());
    chunk.resize(*got);
  }
  return {};
}

// Writes the bytes of `input`, decompressed when they are gzip, to a new
// temporary file.
Result<platform::File> materialise(const ReadChunk& input) {
  std::string first(kChunk, '\0');
  std::size_t filled = 0;
  // At least two bytes, to tell gzip's magic, unless the input ends first.
  while (filled < 2) {
    auto got = input(first.data() + filled, first.size() - filled);
    if (!got) return fail(std::move(got).error());
    if (*got == 0) break;
    filled += *got;
  }
  first.resize(filled);
  auto temporary = platform::create_unlinked_temporary();
  if (!temporary) return fail(std::move(temporary).error());
  // With fewer than two bytes, starts_gzip is false and the bytes are copied unchanged.
  auto done = starts_gzip(first) ? inflate_into(std::move(first), input, *temporary)
                   : copy_into(std::move(first), input, *temporary);
  if (!done) return fail(std::move(done).error());
  return std::move(*temporary);
}

}  // namespace

std::expected<LedgerInput, InputFailure> open_ledger_input(std::string_view path) {
  const bool standard_input = path == kStandardInput;
  auto source = standard_input ? platform::duplicate_standard_input()
                               : platform::open_regular_for_read(path);
  if (!source) return std::unexpected(InputFailure{std::move(source).error(), false});
  // Only a regular file can be peeked at offset 0 without consuming it. Standard input is
  // therefore always materialised, even when it is not gzip.
  if (!standard_input) {
    std::array<char, 2> magic{};
    auto got = platform::read_at(*source, 0, magic.data(), magic.size());
    if (!got) return std::unexpected(InputFailure{std::move(got).error(), true});
    if (!starts_gzip({magic.data(), *got})) return LedgerInput{std::move(*source), InputForm::kFile};
  }
  const platform::File& from = *source;
  // The lambda holds `from` by reference. That is sound only because `source` outlives the call to
  // materialise below.
  const ReadChunk read = [&from](char* buffer, std::size_t size) {
    return platform::read_some(from, buffer, size);
  };
  auto file = materialise(read);
  if (!file) return std::unexpected(InputFailure{std::move(file).error(), true});
  return LedgerInput{std::move(*file), standard_input ? InputForm::kStdin : InputForm::kGzip};
}

}  // namespace ledger::audit
