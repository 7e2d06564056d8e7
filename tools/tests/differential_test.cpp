// The tool's walk against the core: the same verdict as verify_ledger_file on
// every file, the first failing line where the core's own reader puts it, and
// the same result for every number of jobs and every buffer size.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "ledger/digest.h"
#include "ledger/entry.h"
#include "ledger/parser.h"
#include "ledger/reader.h"
#include "ledger/verify.h"
#include "mutations.h"
#include "support.h"

namespace ledger::cli {

using audit::Audit;
using audit::AuditOptions;
using audit::BreakKind;
using audit::Chain;
using audit::Hint;
using audit::HintKind;
using audit::Outcome;
using audit::WalkControl;
using audit::WalkOptions;
using audit::WalkOutcome;
using audit::audit_ledger;
using audit::walk_file;

namespace {

using testing::chain_lines;
using testing::entry_line;
using testing::hint;
using testing::join;
using testing::mutate;
using testing::Lines;
using testing::replace_first;
using testing::signature_of;

// Where the core stops: the core's line reader and parser, walked by the
// rules of verify_ledger_file, with line_offset() telling where.
struct CoreStop {
  // Defaults to intact. kind, line and offset mean something only when outcome is kBroken.
  Outcome outcome = Outcome::kIntact;
  BreakKind kind = BreakKind::kNotEntry;
  // Lines count from 1, and blank lines are counted too.
  std::uint64_t line = 0;
  // The byte offset of the start of the stopping line.
  std::uint64_t offset = 0;
};

// Blank lines are skipped but still counted. The first line that fails a rule decides the break,
// in this order: not an entry, link, timestamp, digest. An entry that passes becomes the link the
// next one must name.
CoreStop core_stop(const std::string& path) {
  auto reader = LedgerLineReader::open(path);
  // If the file cannot be opened, the outcome is an error, not a break.
  if (!reader) return {Outcome::kError};
  EntryHasher hasher;
  std::string link(GENESIS_BLOCK_HASH);
  for (std::uint64_t line = 1;; ++line) {
    auto next = reader->next_line();
    // The lambda reads `line` and the reader's offset at the moment it is called, so it reports
    // the line just read.
    const auto stop = [&](BreakKind kind) {
      return CoreStop{Outcome::kBroken, kind, line, reader->line_offset()};
    };
    if (!next) {
      // The reader reports bad UTF-8 as an error carrying that message. Only that message becomes
      // a break; any other read error is kError.
      if (next.error().message() == kInvalidUtf8) return stop(BreakKind::kInvalidUtf8);
      return {Outcome::kError};
    }
    // An empty optional means end of input: the default CoreStop, intact.
    if (!next->has_value()) return {};
    if (is_blank_line(**next)) continue;
    auto entry = parse_log_entry(**next);
    if (!entry) return stop(BreakKind::kNotEntry);
    if (entry->prev_hash != link) return stop(BreakKind::kLinkBroken);
    if (!is_writer_timestamp(entry->timestamp)) return stop(BreakKind::kBadTimestamp);
    auto digest = compute_entry_digest(entry->prev_hash, entry->timestamp, entry->actor,
                                       entry->delta_i, entry->payload);
    if (*digest != entry->signature) return stop(BreakKind::kContentAltered);
    // The accepted entry's signature is the prev_hash due on the next entry.
    link = entry->signature;
  }
}

// Where the rules stop on `contents`, read the plainest way: split at line
// feeds, each line checked as UTF-8 on its own. Independent of how either
// reader checks whole buffers at once.
CoreStop plain_stop(std::string_view contents) {
  // The same rules as core_stop, but the text is split here and UTF-8 is checked line by line.
  std::string link(GENESIS_BLOCK_HASH);
  std::uint64_t offset = 0;
  for (std::uint64_t line = 1; offset < contents.size(); ++line) {
    const std::size_t feed = contents.find('\n', offset);
    // end includes the line feed. A last line without one ends at the end of the contents.
    const std::size_t end = feed == std::string_view::npos ? contents.size() : feed + 1;
    std::string_view text = contents.substr(offset, end - offset);
    const std::uint64_t start = offset;
    const auto stop = [&](BreakKind kind) { return CoreStop{Outcome::kBroken, kind, line, start}; };
    // UTF-8 is checked on the raw line, line ending included, before any stripping.
    if (!is_valid_utf8(text)) return stop(BreakKind::kInvalidUtf8);
    // A carriage return is stripped only before a line feed. A last line ending in "\r" alone
    // keeps it.
    if (text.ends_with('\n')) {
      text.remove_suffix(1);
      if (text.ends_with('\r')) text.remove_suffix(1);
    }
    // The offset moves past the line before the blank check, so a blank line still advances it.
    offset = end;
    if (is_blank_line(text)) continue;
    auto entry = parse_log_entry(text);
    if (!entry) return stop(BreakKind::kNotEntry);
    if (entry->prev_hash != link) return stop(BreakKind::kLinkBroken);
    if (!is_writer_timestamp(entry->timestamp)) return stop(BreakKind::kBadTimestamp);
    if (*compute_entry_digest(entry->prev_hash, entry->timestamp, entry->actor, entry->delta_i,
                              entry->payload) != entry->signature) {
      return stop(BreakKind::kContentAltered);
    }
    link = entry->signature;
  }
  // Reaching the end without a failing line means intact.
  return {};
}

// Audits with one job and the default buffer, then with several jobs, tiny
// ranges and small buffers, and requires the same audit from all of them.
Audit audit_all_ways(const std::string& path, std::size_t size) {
  // The baseline: one job and the default buffer.
  const Audit one = audit_ledger(path, {});
  // Fields are jobs, buffer_size, min_range_bytes, in that order. A 1-byte minimum lets ranges
  // split almost anywhere, and buffers of 7 or 1 bytes split characters and line endings across
  // reads.
  const WalkOptions variants[] = {{2, 7, 1}, {3, 64, 1}, {4, 4096, 1}, {5, 1, 1}};
  for (const WalkOptions& walk : variants) {
    // The 1-byte buffer is skipped for files over 8000 bytes, where reading byte by byte would be
    // slow.
    if (walk.buffer_size == 1 && size > 8000) continue;  // byte-by-byte reads of a longer file
    AuditOptions options;
    options.walk = walk;
    const Audit many = audit_ledger(path, options);
    const std::string how =
        "jobs " + std::to_string(walk.jobs) + ", buffer " + std::to_string(walk.buffer_size);
    // Every variant must match the baseline in outcome, break, hints and chain, whatever the
    // number of ranges.
    EXPECT_EQ(many.outcome, one.outcome) << how;
    EXPECT_EQ(many.break_found, one.break_found) << how;
    EXPECT_EQ(many.hints, one.hints) << how;
    EXPECT_EQ(many.chain, one.chain) << how;
  }
  return one;
}

// The audit agrees with the core's verdict and with where the core, and the
// plainest reading, stop.
void expect_agrees_with_core(const std::string& path, std::string_view contents,
                             const Audit& audit) {
  // verify_ledger_file gives true or false, or an error for invalid UTF-8.
  const Result<bool> verdict = verify_ledger_file(path);
  const CoreStop stop = core_stop(path);
  const CoreStop plain = plain_stop(contents);
  // The plain split and the core reader must stop at the same line and offset, for the same
  // reason.
  EXPECT_EQ(plain.outcome, stop.outcome);
  EXPECT_EQ(plain.kind, stop.kind);
  EXPECT_EQ(plain.line, stop.line);
  EXPECT_EQ(plain.offset, stop.offset);
  // An error verdict is accepted only when it comes from invalid UTF-8, and then the core must
  // stop for that reason.
  if (!verdict) {
    ASSERT_EQ(verdict.error().message(), kInvalidUtf8);
    EXPECT_EQ(stop.kind, BreakKind::kInvalidUtf8);
  } else {
    EXPECT_EQ(*verdict, stop.outcome == Outcome::kIntact);
  }
  // This is an ASSERT, so break_found is read below only when the audit is broken, as the core
  // says.
  ASSERT_EQ(audit.outcome, stop.outcome);
  if (stop.outcome != Outcome::kBroken) return;
  // Where the core stops at a last line without a line feed that is not a
  // whole entry, the tool names a torn tail; everywhere else the same class.
  const bool open_last_line = contents.find('\n', stop.offset) == std::string_view::npos;
  // Only "not an entry" and "invalid UTF-8" on that line become torn tails. A whole entry there
  // keeps its own kind.
  const bool torn = open_last_line && (stop.kind == BreakKind::kNotEntry ||
                                       stop.kind == BreakKind::kInvalidUtf8);
  EXPECT_EQ(audit.break_found->kind, torn ? BreakKind::kTornTail : stop.kind);
  EXPECT_EQ(audit.break_found->line, stop.line);
  EXPECT_EQ(audit.break_found->offset, stop.offset);
}

class DifferentialTest : public testing::ScratchTest {
 protected:
  // Each check overwrites ledger.jsonl, audits it every way, compares with the core and returns
  // the single-job audit.
  Audit check(const std::string& contents) {
    const std::string file = write("ledger.jsonl", contents);
    const Audit audit = audit_all_ways(file, contents.size());
    expect_agrees_with_core(file, contents, audit);
    return audit;
  }
};

// Keeps the first `size` bytes.
std::string cut_at(std::string text, std::size_t size) { return text.substr(0, size); }

TEST_F(DifferentialTest, CraftedLedgers) {
  const Lines base = chain_lines(5);
  const std::string sig0 = signature_of(base[0]);
  const std::string sig2 = signature_of(base[2]);
  // Two branches both linked to the third entry at index 3, differing only in actor.
  const Lines alice = chain_lines(2, signature_of(base[2]), 3, "alice");
  const Lines bob = chain_lines(2, signature_of(base[2]), 3, "bob");
  // Keeps base[4] up to the first byte of its two-byte sequence C3 A9, so the text ends inside a
  // character.
  const std::string cut_last = base[4].substr(0, base[4].find("\xC3\xA9") + 1);
  // A fresh chain from the genesis hash at index 0.
  const Lines restarted = chain_lines(2, GENESIS_BLOCK_HASH, 0, "bob");
  std::string nested;  // every beginning parses on to the end of the line
  // 20000 nested openings make one very long line that never closes.
  for (int i = 0; i < 20000; ++i) nested += R"({"index":1,"x":[)";
  // An entry at index 3 linked to the third entry, appended after a torn line.
  const std::string restart = entry_line(3, sig2, "alice", 7.0, "after the crash");
  // A 100000-byte payload makes one line longer than any range the variants split into. with_long
  // continues the chain from it at index 3.
  std::string long_line =
      entry_line(2, signature_of(base[1]), "alice", 1.0, std::string(100000, 'x'));
  const Lines with_long = chain_lines(3, signature_of(long_line), 3);

  struct Case {
    const char* name;
    std::string contents;
    Outcome outcome;
    BreakKind kind;
    std::uint64_t line;
    std::optional<std::uint64_t> index;
    std::vector<Hint> hints;
  };
  // The payload text sits in escaped quotes, so the search string carries the JSON escapes.
  const std::string edited = replace_first(join(base), "payment \\\"2", "payment \\\"9");
  // The index is not among compute_entry_digest's inputs, so changing it alone leaves the ledger
  // intact.
  const std::string reindexed = replace_first(join(base), "{\"index\":2", "{\"index\":7");
  std::string upper = join(base);
  const std::string sig1 = signature_of(base[1]);
  std::string sig1_upper = sig1;
  for (char& c : sig1_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 13 is the length of "\"signature\":\"", so the replaced span is that key plus the signature.
  upper.replace(upper.find("\"signature\":\"" + sig1), 13 + sig1.size(),
                "\"signature\":\"" + sig1_upper);
  LogEntry nan_entry = *parse_log_entry(base[1]);
  // A NaN delta is written out by entry_to_json and must then fail to parse as an entry.
  nan_entry.delta_i = std::nan("");
  const std::string nan_line = entry_to_json(nan_entry);
  std::string not_utf8 = join(base);
  // Puts a 0xFF byte inside the third line's payload, which can never occur in UTF-8.
  not_utf8.insert(not_utf8.find("payment \\\"2") + 4, "\xFF");

  constexpr auto kIntact = Outcome::kIntact;
  constexpr auto kBroken = Outcome::kBroken;
  constexpr auto kNone = std::nullopt;
  // The fourth entry is cut to 90 bytes, with the next entry written on the same line. The hint
  // column 91 is the byte just after the kept 90.
  const std::string torn_append =
      join({base[0], base[1], base[2]}) + base[3].substr(0, 90) + restart + "\n";
  Hint appended = Hint::about(HintKind::kTornThenAppended, 4);
  appended.column = 91;
  // A whole but altered entry with no final line feed is content altered, not a torn tail.
  const std::string open_altered = join({base[0], base[1], base[2], base[3]}) +
                                   replace_first(base[4], "payment \\\"4", "payment \\\"9");
  // Each case gives the expected outcome, break kind, 1-based line, entry index (if the line
  // parsed) and hints.
  const Case cases[] = {
      {"clean", join(base), kIntact, {}, 0, kNone, {}},
      {"empty", "", kIntact, {}, 0, kNone, {}},
      {"blank lines, carriage returns, no final line feed",
       "\n  \r\n" + base[0] + "\r\n\xE3\x80\x80\n" + base[1] + "\n\t\n" + base[2],
       kIntact, {}, 0, kNone, {}},
      {"index changed alone", reindexed, kIntact, {}, 0, kNone, {}},
      {"a line longer than every range", join({base[0], base[1], long_line}) + join(with_long),
       kIntact, {}, 0, kNone, {}},
      {"payload edited", edited, kBroken, BreakKind::kContentAltered, 3, 2, {}},
      {"signature in upper case", upper, kBroken, BreakKind::kContentAltered, 2, 1, {}},
      {"first entry deleted", join({base[1], base[2], base[3]}),
       kBroken, BreakKind::kLinkBroken, 1, 1, {hint(HintKind::kIndexGap, 1, 0, 0, 1)}},
      {"middle entry deleted", join({base[0], base[1], base[3], base[4]}),
       kBroken, BreakKind::kLinkBroken, 3, 3, {hint(HintKind::kIndexGap, 3, 0, 2, 3)}},
      {"entries swapped", join({base[0], base[2], base[1], base[3]}),
       kBroken, BreakKind::kLinkBroken, 2, 2, {hint(HintKind::kIndexGap, 2, 0, 1, 2)}},
      {"entry repeated", join({base[0], base[1], base[2], base[2], base[3]}),
       kBroken, BreakKind::kLinkBroken, 4, 2,
       {hint(HintKind::kIndexRepeat, 4, 0, 3, 2), hint(HintKind::kDuplicate, 4, 3)}},
      {"two writers", join({base[0], base[1], base[2], alice[0], bob[0], alice[1], bob[1]}),
       kBroken, BreakKind::kLinkBroken, 5, 3,
       {hint(HintKind::kIndexRepeat, 5, 0, 4, 3), hint(HintKind::kFork, 5, 4)}},
      {"a second chain begins", join({base[0], base[1], base[2]}) + join(restarted),
       kBroken, BreakKind::kLinkBroken, 4, 0,
       {hint(HintKind::kIndexRepeat, 4, 0, 3, 0), hint(HintKind::kFork, 4, 1)}},
      {"torn tail", cut_at(join(base), join(base).size() - 40),
       kBroken, BreakKind::kTornTail, 5, kNone, {hint(HintKind::kWriteInProgress, 5)}},
      {"torn tail inside a character", join({base[0], base[1], base[2], base[3]}) + cut_last,
       kBroken, BreakKind::kTornTail, 5, kNone, {hint(HintKind::kWriteInProgress, 5)}},
      {"torn entry, then an append", torn_append,
       kBroken, BreakKind::kNotEntry, 4, kNone, {appended}},
      {"torn entry, then an append without a line feed", cut_at(torn_append, torn_append.size() - 1),
       kBroken, BreakKind::kTornTail, 4, kNone,
       {appended, hint(HintKind::kWriteInProgress, 4)}},
      {"junk on a last line without a line feed", join({base[0], base[1]}) + "}{ ",
       kBroken, BreakKind::kTornTail, 3, kNone, {hint(HintKind::kWriteInProgress, 3)}},
      {"a whole entry altered on a last line without a line feed", open_altered,
       kBroken, BreakKind::kContentAltered, 5, 4, {}},
      {"a whole entry out of place on a last line without a line feed",
       join({base[0], base[1], base[2]}) + base[4],
       kBroken, BreakKind::kLinkBroken, 4, 4, {hint(HintKind::kIndexGap, 4, 0, 3, 4)}},
      {"an edit, and a torn tail further on", cut_at(edited, edited.size() - 10),
       kBroken, BreakKind::kContentAltered, 3, 2, {hint(HintKind::kTornTail, 5)}},
      {"not UTF-8 in the middle", not_utf8, kBroken, BreakKind::kInvalidUtf8, 3, kNone, {}},
      {"a delta that is not a number", join({base[0], nan_line, base[2]}),
       kBroken, BreakKind::kNotEntry, 2, kNone, {}},
      {"byte order mark", "\xEF\xBB\xBF" + join(base),
       kBroken, BreakKind::kNotEntry, 1, kNone, {}},
      {"lines ended by carriage returns alone: one line, without a line feed", join(base, "\r"),
       kBroken, BreakKind::kTornTail, 1, kNone, {hint(HintKind::kWriteInProgress, 1)}},
      {"a long line of entry beginnings, nested", base[0] + "\n" + nested + "\n",
       kBroken, BreakKind::kNotEntry, 2, kNone, {}},
  };
  // Each case runs through check, so besides these expectations it must also agree with the core
  // and across walks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Audit audit = check(c.contents);
    ASSERT_EQ(audit.outcome, c.outcome);
    // An intact audit has no break to inspect.
    if (c.outcome == Outcome::kIntact) continue;
    EXPECT_EQ(audit.break_found->kind, c.kind);
    EXPECT_EQ(audit.break_found->line, c.line);
    EXPECT_EQ(audit.break_found->index, c.index);
    EXPECT_EQ(audit.hints, c.hints);
  }
}

TEST_F(DifferentialTest, DetailsOfEachBreak) {
  const Lines base = chain_lines(3);
  struct Case {
    const char* name;
    std::string contents;
    std::size_t column;
    ParseError parse_error;
    std::string expected;
  };
  // A link break names the link due and the one found; an altered entry the
  // digest recomputed; a line that is not an entry the parser's reason and column.
  Audit audit = check(join({base[0], base[2]}));
  // Without the second line, the third expects the first entry's signature but names the second's.
  EXPECT_EQ(audit.break_found->expected, signature_of(base[0]));
  EXPECT_EQ(audit.break_found->prev_hash, signature_of(base[1]));
  // Only the first entry was verified before the break, so the chain stops at its head.
  EXPECT_EQ(audit.chain.entries, 1u);
  EXPECT_EQ(audit.chain.head, signature_of(base[0]));

  std::string altered = base[1];
  // Changing the actor keeps the stored signature, while the digest recomputed from the edited
  // fields differs.
  altered.replace(altered.find("alice"), 5, "alicf");
  audit = check(join({base[0], altered}));
  EXPECT_EQ(audit.break_found->signature, signature_of(base[1]));
  EXPECT_EQ(
      audit.break_found->expected,
      *compute_entry_digest(signature_of(base[0]), parse_log_entry(altered)->timestamp, "alicf",
                            parse_log_entry(altered)->delta_i, parse_log_entry(altered)->payload));

  // Column 12 is the closing brace after the comma in `{"index":1,}`, counting from 1.
  audit = check(base[0] + "\n{\"index\":1,}\n");
  EXPECT_EQ(audit.break_found->parse_error, ParseError::kTrailingComma);
  EXPECT_EQ(audit.break_found->column, 12u);

  // The literal is split so that "cd" is not read as more hex digits of the \x82 escape. E2 82
  // starts a three-byte sequence that lacks its last byte, and column 3 is the E2 byte.
  audit = check(base[0] +
                "\nab\xE2\x82"
                "cd\n");
  EXPECT_EQ(audit.break_found->column, 3u);

  // A torn tail keeps the parser's reason and column, or where UTF-8 stops,
  // and the bytes of the line read.
  audit = check(base[0] + "\n{\"index\":1,}");
  EXPECT_EQ(audit.break_found->kind, BreakKind::kTornTail);
  EXPECT_EQ(audit.break_found->parse_error, ParseError::kTrailingComma);
  EXPECT_EQ(audit.break_found->column, 12u);
  EXPECT_FALSE(audit.break_found->invalid_utf8);
  EXPECT_EQ(audit.break_found->length, 12u);
  // The cut ends after C3. The column is that byte's 1-based position, equal to its zero-based
  // index + 1, and the same number is the bytes read.
  audit = check(base[0] + "\n" + base[1].substr(0, base[1].find("\xC3\xA9") + 1));
  EXPECT_EQ(audit.break_found->kind, BreakKind::kTornTail);
  EXPECT_TRUE(audit.break_found->invalid_utf8);
  EXPECT_EQ(audit.break_found->column, base[1].find("\xC3\xA9") + 1);
  EXPECT_EQ(audit.break_found->length, base[1].find("\xC3\xA9") + 1);
}

TEST_F(DifferentialTest, EarlyBreakInALongFile) {
  // Later ranges stop once an earlier one has broken; the result is unchanged.
  Lines lines = chain_lines(3000);
  lines[1].replace(lines[1].find("alice"), 5, "alicf");
  const Audit audit = check(join(lines));
  EXPECT_EQ(audit.break_found->kind, BreakKind::kContentAltered);
  EXPECT_EQ(audit.break_found->line, 2u);
}

TEST_F(DifferentialTest, RandomlyMutatedLedgers) {
  // A fixed seed makes every run repeat the same mutations.
  std::mt19937_64 random(20261210);
  const Lines base = chain_lines(12);
  // Longer than the core reader's buffer (lines of under 300 bytes), so that
  // its refills, with characters split across them, are reached too.
  const Lines long_base = chain_lines(kReadBufferSize / 200);
  const Lines fork = chain_lines(4, signature_of(base[5]), 6, "bob");
  int broken = 0;
  for (int round = 0; round < 1500; ++round) {
    // One round in four uses the long ledger, and one in four joins with CRLF.
    const Lines& lines = round % 4 == 0 ? long_base : base;
    std::string text = join(lines, random() % 4 == 0 ? "\r\n" : "\n");
    // Each round applies one to three mutations to the text.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) mutate(text, random, fork);
    SCOPED_TRACE("round " + std::to_string(round));
    const Audit audit = check(text);
    broken += audit.outcome == Outcome::kBroken;
    // The loop stops at the first failing round, so one fault does not repeat for hundreds of
    // rounds.
    if (::testing::Test::HasFailure()) break;
  }
  // The mutations reach both verdicts often enough to mean something.
  EXPECT_GT(broken, 900);
  EXPECT_LT(broken, 1450);
}

}  // namespace
}  // namespace ledger::cli

namespace ledger::cli {
namespace {

TEST_F(DifferentialTest, AReadErrorEndsTheWalkWithTheSystemsText) {
  // A directory opened for reading fails every read, as a failing disk would.
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const platform::File directory(fd);
  for (unsigned jobs : {1u, 3u}) {
    WalkControl control;
    // The walk starts from an empty chain with a 64-byte buffer and 1-byte ranges. With three
    // jobs, each range meets the failure.
    const WalkOutcome out = walk_file(directory, Chain{}, WalkOptions{jobs, 64, 1}, control);
    ASSERT_TRUE(out.failure.has_value()) << jobs;
    // The failure carries the system's own text for the read error.
    EXPECT_EQ(out.failure->message(), "Is a directory (os error 21)");
    EXPECT_FALSE(out.break_found.has_value());
    // A read failure is neither a break nor progress: the chain stays empty.
    EXPECT_EQ(out.chain, Chain{});
  }
}

}  // namespace
}  // namespace ledger::cli
