// verify --all: every break of a damaged ledger, walked on past each one with
// the resync rules, the same for every number of jobs and ranges, within the
// limit, and reported after the usual report, which stays as it is.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "audit/all_breaks.h"
#include "audit/audit.h"
#include "audit/checkpoint.h"
#include "audit/checkpoint_note.h"
#include "ledger/digest.h"
#include "ledger/parser.h"
#include "ledger/utf8.h"
#include "mutations.h"
#include "support.h"

namespace ledger::audit {

// The listed breaks (class, line, offset) and the lines that verify.
void PrintTo(const BreakSummary& summary, std::ostream* out) {
  *out << summary.count << " breaks:";
  for (const Break& b : summary.breaks) {
    *out << " (" << static_cast<int>(b.kind) << ", line " << b.line << ", byte " << b.offset << ")";
  }
  *out << "; verified:";
  for (const LineRange& range : summary.verified) *out << " " << range.first << "-" << range.last;
  *out << " of " << summary.last_line;
  if (!summary.error.empty()) *out << "; error: " << summary.error;
}

}  // namespace ledger::audit

namespace ledger::cli {

using audit::Audit;
using audit::AuditOptions;
using audit::Break;
using audit::BreakKind;
using audit::BreakSummary;
using audit::LineRange;
using audit::Outcome;
using audit::WalkOptions;
using audit::audit_ledger;

namespace {

using testing::chain_lines;
using testing::entry_line;
using testing::join;
using testing::Lines;
using testing::mutate;
using testing::Ran;
using testing::replace_first;
using testing::run_cli;
using testing::signature_of;

// A break as the tests name it: class and line.
struct Found {
  BreakKind kind;
  std::uint64_t line;
  std::uint64_t offset = 0;
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& found, std::ostream* out) {
  *out << "{kind " << static_cast<int>(found.kind) << ", line " << found.line << ", offset "
       << found.offset << "}";
}

std::vector<Found> found_of(const BreakSummary& summary, bool with_offsets) {
  std::vector<Found> found;
  for (const Break& b : summary.breaks) found.push_back({b.kind, b.line, with_offsets ? b.offset : 0});
  return found;
}

// Every break of `contents` by the plainest reading of the resync rules, one
// line after another with the core's parser and digest: after an entry that
// parsed the link is its stored signature; a link-broken entry is judged
// again with its own prev_hash; other lines keep the link.
std::vector<Found> plain_resync(std::string_view contents) {
  std::vector<Found> found;
  std::string link(GENESIS_BLOCK_HASH);
  std::uint64_t offset = 0;
  for (std::uint64_t line = 1; offset < contents.size(); ++line) {
    const std::size_t feed = contents.find('\n', offset);
    const bool open = feed == std::string_view::npos;
    const std::size_t end = open ? contents.size() : feed + 1;
    std::string_view text = contents.substr(offset, end - offset);
    const std::uint64_t start = offset;
    offset = end;
    const auto add = [&](BreakKind kind) { found.push_back({kind, line, start}); };
    if (!is_valid_utf8(text)) {
      add(open ? BreakKind::kTornTail : BreakKind::kInvalidUtf8);
      continue;
    }
    if (!open) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (is_blank_line(text)) continue;
    auto entry = parse_log_entry(text);
    if (!entry) {
      add(open ? BreakKind::kTornTail : BreakKind::kNotEntry);
      continue;
    }
    if (entry->prev_hash != link) add(BreakKind::kLinkBroken);
    link = entry->signature;
    if (!is_writer_timestamp(entry->timestamp)) {
      add(BreakKind::kBadTimestamp);
    } else if (*compute_entry_digest(entry->prev_hash, entry->timestamp, entry->actor,
                                     entry->delta_i, entry->payload) != entry->signature) {
      add(BreakKind::kContentAltered);
    }
  }
  return found;
}

Audit audit_all(const std::string& path, WalkOptions walk = {}, std::uint64_t max_breaks = 100,
                std::optional<audit::Checkpoint> since = std::nullopt) {
  AuditOptions options;
  options.walk = walk;
  options.max_breaks = max_breaks;
  options.since = std::move(since);
  return audit_ledger(path, options);
}

// The audit with one job, then with several jobs, tiny ranges and small
// buffers: every one of them the same.
Audit audit_all_ways(const std::string& path, bool strict = false) {
  WalkOptions one;
  one.strict = strict;
  const Audit first = audit_all(path, one);
  const WalkOptions variants[] = {{2, 7, 1}, {3, 64, 1}, {5, 1, 1}, {2, 4096, 1 << 20}};
  for (WalkOptions walk : variants) {
    walk.strict = strict;
    const Audit other = audit_all(path, walk);
    const std::string how = "jobs " + std::to_string(walk.jobs) + ", buffer " +
                            std::to_string(walk.buffer_size);
    EXPECT_EQ(other.all_breaks, first.all_breaks) << how;
    EXPECT_EQ(other.break_found, first.break_found) << how;
  }
  return first;
}

class AllBreaksTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    base_ = chain_lines(6);
  }
  Lines base_;
};

// A table of damaged six-entry ledgers: the breaks in file order, and the
// lines that verify.
TEST_F(AllBreaksTest, EachResyncRule) {
  struct Case {
    std::string name;
    std::function<std::string(Lines)> damage;
    bool strict;
    std::vector<Found> breaks;
    std::vector<LineRange> verified;
    std::uint64_t last_line;
  };
  const Lines other = chain_lines(2, GENESIS_BLOCK_HASH, 0, "mallory");
  const auto altered = [](std::string line) { return replace_first(line, "\"alice\"", "\"alicE\""); };
  const std::vector<Case> cases = {
      {"content altered: the next entry links to its stored signature",
       [&](Lines l) { l[2] = altered(l[2]); return join(l); }, false,
       {{BreakKind::kContentAltered, 3}}, {{1, 2}, {4, 6}}, 6},
      {"a removed entry: the entry after the gap starts a new run",
       [](Lines l) { l.erase(l.begin() + 2); return join(l); }, false,
       {{BreakKind::kLinkBroken, 3}}, {{1, 2}, {4, 5}}, 5},
      {"an inserted foreign entry breaks its own link and the next one's",
       [&](Lines l) { l.insert(l.begin() + 2, other[1]); return join(l); }, false,
       {{BreakKind::kLinkBroken, 3}, {BreakKind::kLinkBroken, 4}}, {{1, 2}, {5, 7}}, 7},
      {"a changed prev_hash: link broken, then content altered on the same line",
       [](Lines l) {
         l[2] = replace_first(l[2], signature_of(l[1]), std::string(64, 'a'));
         return join(l);
       }, false,
       {{BreakKind::kLinkBroken, 3}, {BreakKind::kContentAltered, 3}}, {{1, 2}, {4, 6}}, 6},
      {"a line that is not an entry keeps the expected link",
       [](Lines l) { l.insert(l.begin() + 2, "{\"index\": 2"); return join(l); }, false,
       {{BreakKind::kNotEntry, 3}}, {{1, 2}, {4, 7}}, 7},
      {"bytes that are not UTF-8 keep the expected link",
       [](Lines l) { l.insert(l.begin() + 1, "\xFF\xFE"); return join(l); }, false,
       {{BreakKind::kInvalidUtf8, 2}}, {{1, 1}, {3, 7}}, 7},
      {"a bad timestamp: the next entry links to its stored signature",
       [](Lines l) { l[3] = replace_first(l[3], "+00:00", "Z"); return join(l); }, false,
       {{BreakKind::kBadTimestamp, 4}}, {{1, 3}, {5, 6}}, 6},
      {"a torn tail after an earlier break, blank lines between",
       [&](Lines l) {
         l[1] = altered(l[1]);
         l.insert(l.begin() + 3, "   ");
         std::string text = join(l);
         return text.substr(0, text.size() - 20);
       }, false,
       {{BreakKind::kContentAltered, 2}, {BreakKind::kTornTail, 7}}, {{1, 1}, {3, 6}}, 7},
      {"with strict, an entry not on the writer's line, the chain going on past it",
       [](Lines l) {
         l[1] = replace_first(l[1], "\"index\":", "\"index\" :");
         l[4] = replace_first(l[4], "\"index\":", "\"index\" :");
         return join(l);
       }, true,
       {{BreakKind::kNonCanonical, 2}, {BreakKind::kNonCanonical, 5}}, {{1, 1}, {3, 4}, {6, 6}}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.damage(base_);
    const std::string file = write("ledger.jsonl", text);
    const Audit audit = audit_all_ways(file, c.strict);
    ASSERT_EQ(audit.outcome, Outcome::kBroken);
    ASSERT_TRUE(audit.all_breaks);
    const BreakSummary& summary = *audit.all_breaks;
    EXPECT_EQ(found_of(summary, false), c.breaks);
    EXPECT_EQ(summary.verified, c.verified);
    EXPECT_EQ(summary.last_line, c.last_line);
    EXPECT_EQ(summary.count, c.breaks.size());
    EXPECT_TRUE(summary.listed_all);
    // The first listed is the break the usual report names.
    EXPECT_EQ(summary.breaks.front(), *audit.break_found);
    if (!c.strict) {
      EXPECT_EQ(found_of(summary, true), plain_resync(text));
    }
  }
}

TEST_F(AllBreaksTest, AnIntactLedgerHasNoSummary) {
  const Audit audit = audit_all(write("ledger.jsonl", join(base_)));
  EXPECT_EQ(audit.outcome, Outcome::kIntact);
  EXPECT_FALSE(audit.all_breaks);
}

// Random damage, many ranges: every break where the plainest reading of the
// rules puts it, for every number of jobs.
TEST_F(AllBreaksTest, RandomlyDamagedLedgersAgreeWithThePlainReading) {
  std::mt19937_64 random(20261211);
  const Lines base = chain_lines(40);
  const Lines fork = chain_lines(4, signature_of(base[5]), 6, "bob");
  int several = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text = join(base, random() % 4 == 0 ? "\r\n" : "\n");
    const int changes = 1 + static_cast<int>(random() % 5);
    for (int i = 0; i < changes; ++i) mutate(text, random, fork);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string file = write("ledger.jsonl", text);
    const Audit audit = audit_all_ways(file);
    const std::vector<Found> expected = plain_resync(text);
    if (audit.outcome == Outcome::kIntact) {
      EXPECT_EQ(expected, std::vector<Found>{});
    } else {
      ASSERT_TRUE(audit.all_breaks);
      EXPECT_EQ(found_of(*audit.all_breaks, true), expected);
      EXPECT_EQ(audit.all_breaks->count, expected.size());
      several += expected.size() > 1;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(several, 60);  // the damage reaches several breaks a file often enough to mean something
}

TEST_F(AllBreaksTest, TheLimitListsTheFirstBreaksAndCountsThemAll) {
  Lines lines = chain_lines(12);
  for (const std::size_t k : {1U, 3U, 5U, 7U, 9U}) lines[k] = replace_first(lines[k], "\"alice\"", "\"eve\"");
  lines.insert(lines.begin() + 10, "not an entry");
  const std::string file = write("ledger.jsonl", join(lines));
  for (const unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    const Audit audit = audit_all(file, {jobs, 16, 1}, 2);
    const BreakSummary& summary = *audit.all_breaks;
    EXPECT_EQ(found_of(summary, false),
              (std::vector<Found>{{BreakKind::kContentAltered, 2}, {BreakKind::kContentAltered, 4}}));
    EXPECT_EQ(summary.count, 6U);
    EXPECT_EQ(summary.by_kind[static_cast<std::size_t>(BreakKind::kContentAltered)], 5U);
    EXPECT_EQ(summary.by_kind[static_cast<std::size_t>(BreakKind::kNotEntry)], 1U);
    EXPECT_FALSE(summary.listed_all);
    EXPECT_EQ(summary.verified, (std::vector<LineRange>{{1, 1}, {3, 3}}));
    EXPECT_EQ(summary.last_line, 13U);
  }
}

// A checkpoint's own break comes first; every line break follows.
TEST_F(AllBreaksTest, ACheckpointBreakIsListedFirst) {
  // The first four entry lines still pass the chain rule, but one of them
  // is not the bytes the note's tree was made of.
  const std::string clean = write("clean.jsonl", join(Lines(base_.begin(), base_.begin() + 4)));
  AuditOptions with_tree;
  with_tree.tree = true;
  auto note = audit::make_checkpoint(audit_ledger(clean, with_tree), "test", std::nullopt, "");
  ASSERT_TRUE(note);
  Lines lines = base_;
  lines[1] = replace_first(lines[1], "\"index\":", "\"index\" :");
  lines[4] = replace_first(lines[4], "\"alice\"", "\"eve\"");
  const Audit rewritten = audit_all(write("rewritten.jsonl", join(lines)), {}, 100, *note);
  EXPECT_EQ(rewritten.break_found->kind, BreakKind::kRewritten);
  EXPECT_EQ(found_of(*rewritten.all_breaks, false),
            (std::vector<Found>{{BreakKind::kRewritten, 0}, {BreakKind::kContentAltered, 5}}));
  EXPECT_EQ(rewritten.all_breaks->verified, (std::vector<LineRange>{{1, 4}, {6, 6}}));

  // A checkpoint line of the earlier form that the file is now shorter than:
  // nothing was walked before, so every line is.
  const std::string whole = write("whole.jsonl", join(base_));
  const audit::Checkpoint line_form = audit::checkpoint_of(audit_ledger(whole, {}).chain);
  lines.pop_back();
  const Audit truncated = audit_all(write("truncated.jsonl", join(lines)), {}, 100, line_form);
  EXPECT_EQ(found_of(*truncated.all_breaks, false),
            (std::vector<Found>{{BreakKind::kTruncated, 0}, {BreakKind::kContentAltered, 5}}));
  EXPECT_EQ(truncated.all_breaks->verified, (std::vector<LineRange>{{1, 4}}));
}

// The usual report stays as it is: --all adds its section after it.
TEST_F(AllBreaksTest, TheToolAddsASectionAfterTheUsualReport) {
  Lines lines = base_;
  lines[1] = replace_first(lines[1], "\"alice\"", "\"eve\"");
  lines.insert(lines.begin() + 4, "{\"index\": 4");
  const std::string file = write("led ger.jsonl", join(lines));
  const Ran plain = run_cli({"verify", file});
  const Ran all = run_cli({"verify", "--all", file});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(all.err, "");
  ASSERT_EQ(all.out.substr(0, plain.out.size()), plain.out);
  EXPECT_EQ(all.out.substr(plain.out.size()),
            "all breaks: 2 breaks (not-an-entry 1, content-altered 1)\n"
            "  at line 2 (byte 230, index 1): content altered\n"
            "  at line 5 (byte 1054): not a ledger entry: the line ends inside the value at column 12\n"
            "  lines that verify: 1, 3-4, 6-7, of 7\n");
  const Ran limited = run_cli({"verify", "--all", "--max-breaks", "1", file});
  EXPECT_EQ(limited.out.substr(plain.out.size()),
            "all breaks: 2 breaks (not-an-entry 1, content-altered 1)\n"
            "  at line 2 (byte 230, index 1): content altered\n"
            "  not listed: 1 break after these (--max-breaks 1)\n"
            "  lines that verify: 1 (up to the last break listed), of 7\n");

  const Ran plain_json = run_cli({"verify", "--json", file});
  const Ran all_json = run_cli({"verify", "--json", "--all", "--max-breaks", "1", file});
  const std::string head = plain_json.out.substr(0, plain_json.out.size() - 2);
  ASSERT_EQ(all_json.out.substr(0, head.size()), head);
  const std::size_t first = plain_json.out.find("{\"class\"");
  const std::string first_break = plain_json.out.substr(first, plain_json.out.find(",\"verified\"") - first);
  EXPECT_EQ(all_json.out.substr(head.size()),
            ",\"all_breaks\":{\"count\":2,\"by_class\":{\"not-an-entry\":1,\"content-altered\":1},"
            "\"breaks\":[" + first_break +
            "],\"listed_all\":false,\"last_line\":7,\"verified\":[[1,1]]}}\n");

  // An intact ledger: the same report with --all as without it.
  const std::string clean = write("clean.jsonl", join(base_));
  EXPECT_EQ(run_cli({"verify", "--all", "--json", clean}).out, run_cli({"verify", "--json", clean}).out);
  EXPECT_EQ(run_cli({"verify", "--all", clean}).out, run_cli({"verify", clean}).out);
}

// --all with --live, --quiet, --jobs and several files.
TEST_F(AllBreaksTest, CombinesWithTheOtherOptions) {
  Lines lines = base_;
  lines[1] = replace_first(lines[1], "\"alice\"", "\"eve\"");
  std::string text = join(lines);
  const std::string torn = write("torn.jsonl", text.substr(0, text.size() - 30));
  const std::string tail = "all breaks: 2 breaks (content-altered 1, torn-tail 1)\n";
  EXPECT_NE(run_cli({"verify", "--all", torn}).out.find(tail), std::string::npos);
  // Live, the last line has no line feed yet: it is not read, so it is no break.
  const Ran live = run_cli({"verify", "--all", "--live", "--jobs", "2", torn});
  EXPECT_EQ(live.out.substr(live.out.find("all breaks")),
            "all breaks: 1 break (content-altered 1)\n"
            "  at line 2 (byte 230, index 1): content altered\n"
            "  lines that verify: 1, 3-5, of 5\n");
  const Ran quiet = run_cli({"verify", "--all", "--quiet", torn});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out + quiet.err, "");
  // Several files: each report with its own section, in the order given.
  const std::string clean = write("clean.jsonl", join(base_));
  const Ran both = run_cli({"verify", "--all", "--jobs", "2", torn, clean});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, run_cli({"verify", "--all", torn}).out + run_cli({"verify", clean}).out);
}

// A read error keeps what was found before it and says why the rest was not
// walked; a cancelled walk gives no summary at all.
TEST_F(AllBreaksTest, AReadErrorEndsTheSummaryAndCancellingEndsTheWalk) {
  // A directory opened for reading fails every read, as a failing disk would.
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const platform::File directory(fd);
  Break truncated = Break::at(BreakKind::kTruncated, 0, 0);
  truncated.covered = 100;
  audit::ResyncOptions options;
  options.min_range_bytes = 1;
  for (const unsigned jobs : {1u, 3u}) {
    options.jobs = jobs;
    auto summary = audit::find_all_breaks(directory, audit::Chain{}, truncated, options);
    ASSERT_TRUE(summary) << jobs;
    EXPECT_EQ(summary->error, "Is a directory (os error 21)");
    EXPECT_EQ(summary->breaks, std::vector<Break>{truncated});
    EXPECT_EQ(summary->count, 1U);
    EXPECT_FALSE(summary->listed_all);
  }
  const std::string text = join(base_);
  const auto file = platform::open_regular_for_read(write("ledger.jsonl", text));
  ASSERT_TRUE(file);
  const std::atomic<bool> cancel{true};
  options.cancel = &cancel;
  auto cancelled = audit::find_all_breaks(*file, audit::Chain{}, std::nullopt, options);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(audit::is_cancelled(cancelled.error()));
}

TEST_F(AllBreaksTest, UsageErrors) {
  const std::string file = write("ledger.jsonl", join(base_));
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"verify", "--max-breaks", "5", file}, "--max-breaks limits the breaks that --all lists"},
      {{"verify", "--all", "--max-breaks", "0", file},
       "--max-breaks takes a whole number from 1 to 100000, not '0'"},
      {{"verify", "--all", "--max-breaks", "100001", file},
       "--max-breaks takes a whole number from 1 to 100000, not '100001'"},
      {{"checkpoint", "--all", file}, "option '--all' does not apply to 'checkpoint'"},
      {{"export", "--all", file}, "option '--all' does not apply to 'export'"},
  };
  for (const auto& c : cases) {
    const Ran ran = run_cli(c.args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "quorvel-ledger: " + c.problem + " (see 'quorvel-ledger --help')\n");
  }
}

}  // namespace
}  // namespace ledger::cli
