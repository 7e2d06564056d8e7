// --forks: a ledger that several recorders appended to, each from its own
// head, judged as a tree of chains; its branches, its breaks, and the
// checkpoint and export of such a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/forks.h"
#include "cli/command.h"
#include "support.h"

namespace ledger::cli {

using audit::AuditOptions;
using audit::Branch;
using audit::Branches;
using audit::Outcome;

namespace {

using testing::chain_lines;
using testing::entry_line;
using testing::join;
using testing::Lines;
using testing::Ran;
using testing::replace_first;
using testing::run_cli;
using testing::ScratchTest;
using testing::signature_of;

// Three writers: alice and bob each from the genesis, carol from alice's
// second entry, their lines interleaved.
class ForksTest : public ScratchTest {
 protected:
  // alice and bob each start at index 0 from the genesis; carol starts at index 2 because her
  // first entry links to alice[1], which has index 1.
  void SetUp() override {
    ScratchTest::SetUp();
    const Lines alice = chain_lines(4, GENESIS_BLOCK_HASH, 0, "alice");
    const Lines bob = chain_lines(3, GENESIS_BLOCK_HASH, 0, "bob");
    const Lines carol = chain_lines(2, signature_of(alice[1]), 2, "carol");
    lines_ = {alice[0], bob[0], alice[1], bob[1], alice[2], carol[0], bob[2], alice[3], carol[1]};
    tree_ = write("tree.jsonl", join(lines_));
  }

  // Takes a 1-based file line number: sig(7) is the signature of lines_[6], bob's third entry.
  std::string sig(std::size_t line) const { return signature_of(lines_[line - 1]); }

  Lines lines_;
  std::string tree_;
};

TEST_F(ForksTest, TreeOfChainsIsIntactWithItsBranches) {
  const Ran plain = run_cli({"verify", tree_});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("hint: the entries on lines 1 and 2 have the same prev_hash: a fork"),
            std::string::npos)
      << plain.out;

  // With --forks every entry only has to link to the genesis or to an earlier entry, so the tree
  // is intact with status 0 and its heads are listed in line order.
  const Ran forks = run_cli({"verify", "--forks", tree_});
  EXPECT_EQ(forks.status, 0) << forks.out << forks.err;
  EXPECT_EQ(forks.out,
            tree_ + ": intact as a tree of 3 branches (--forks): 9 entries, last line 9, head " +
                sig(9) + "\n" +
                "  not one chain: verify_integrity() calls it broken at line 2, the first fork\n"
                "  branch: head on line 7 (index 2) " + sig(7) + ", 3 entries\n" +
                "  branch: head on line 8 (index 3) " + sig(8) + ", 4 entries\n" +
                "  branch: head on line 9 (index 3) " + sig(9) + ", 4 entries\n");
  EXPECT_EQ(forks.err, "");

  const Ran json = run_cli({"verify", "--forks", "--json", tree_});
  // The bytes field is the size of the whole file as written by join.
  EXPECT_EQ(json.out, "{\"command\":\"verify\",\"file\":\"" + tree_ +
                          "\",\"status\":\"intact\",\"entries\":9,\"last_line\":9,\"bytes\":" +
                          std::to_string(join(lines_).size()) + ",\"head\":\"" + sig(9) +
                          "\",\"forks\":{\"branches\":3,\"first_fork_line\":2,\"heads\":["
                          "{\"line\":7,\"index\":2,\"signature\":\"" + sig(7) +
                          "\",\"entries\":3},{\"line\":8,\"index\":3,\"signature\":\"" + sig(8) +
                          "\",\"entries\":4},{\"line\":9,\"index\":3,\"signature\":\"" + sig(9) +
                          "\",\"entries\":4}],\"unlisted\":0}}\n");
}

TEST_F(ForksTest, OneChainReportsAsWithoutForks) {
  const std::string chain = write("chain.jsonl", join(chain_lines(5)) + "\n");
  const Ran plain = run_cli({"verify", chain});
  // A window of 1 is enough here because each entry links to the one just before it, and the
  // output must match plain verify exactly.
  const Ran forks = run_cli({"verify", "--forks", "--fork-window", "1", chain});
  EXPECT_EQ(forks.status, 0);
  EXPECT_EQ(forks.out, plain.out);
  const Ran json = run_cli({"verify", "--forks", "--json", chain});
  const std::string head = signature_of(chain_lines(5)[4]);
  EXPECT_NE(json.out.find(",\"forks\":{\"branches\":1,\"first_fork_line\":null,\"heads\":[{"
                          "\"line\":5,\"index\":4,\"signature\":\"" + head +
                          "\",\"entries\":5}],\"unlisted\":0}}"),
            std::string::npos)
      << json.out;
}

TEST_F(ForksTest, BreaksOfATree) {
  // Each case replaces one line of the tree; the first failing line and its report.
  const std::string nowhere(64, 'a');
  const std::string upper = [&] {
    std::string text = sig(3);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  // name labels the case, line is the 1-based line replaced, and first_line is the report's first
  // line with "byte B" standing for the offset.
  const struct {
    const char* name;
    std::size_t line;
    std::string replacement;
    std::vector<std::string> options;
    std::string first_line;
  } cases[] = {
      {"a link to nothing in the file", 6, entry_line(2, nowhere, "carol", 0.5, "x"), {},
       "broken at line 6 (byte B, index 2): link broken"},
      {"a link spelled in capitals", 6, entry_line(2, upper, "carol", 0.5, "x"), {},
       "broken at line 6 (byte B, index 2): link broken"},
      {"a wrong digest on a branch", 6, replace_first(lines_[5], "carol", "mallory"), {},
       "broken at line 6 (byte B, index 2): content altered"},
      {"a link older than the window", 6, lines_[5], {"--fork-window", "2"},
       "broken at line 6 (byte B, index 2): link too old: links to line 3, older than the last 2 "
       "entries (--fork-window)"},
  };
  for (const auto& c : cases) {
    Lines lines = lines_;
    lines[c.line - 1] = c.replacement;
    // Every case rewrites the same file.
    const std::string file = write("case.jsonl", join(lines));
    std::vector<std::string> args = {"verify", "--forks"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(file);
    const Ran ran = run_cli(args);
    EXPECT_EQ(ran.status, 1) << c.name;
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k + 1 < c.line; ++k) offset += lines[k].size() + 1;
    EXPECT_EQ(ran.out.substr(0, ran.out.find('\n')),
              file + ": " + replace_first(c.first_line, "byte B", "byte " + std::to_string(offset)))
        << c.name;
  }
}

TEST_F(ForksTest, LinkTooOldInFull) {
  const Ran text = run_cli({"verify", "--forks", "--fork-window", "2", tree_});
  const std::string offset = std::to_string(join(Lines(lines_.begin(), lines_.begin() + 5)).size());
  EXPECT_EQ(text.out, tree_ + ": broken at line 6 (byte " + offset +
                          ", index 2): link too old: links to line 3, older than the last 2 "
                          "entries (--fork-window)\n  found prev_hash: " + sig(3) +
                          "\n  verified before it: 5 entries, head " + sig(5) + "\n");
  const Ran json = run_cli({"verify", "--forks", "--fork-window", "2", "--json", tree_});
  EXPECT_NE(json.out.find("\"break\":{\"class\":\"link-too-old\",\"line\":6,\"offset\":" + offset +
                          ",\"index\":2,\"found_prev_hash\":\"" + sig(3) +
                          "\",\"linked_line\":3,\"window\":2}"),
            std::string::npos)
      << json.out;
  // Three entries kept reach back to line 3.
  EXPECT_EQ(run_cli({"verify", "--forks", "--fork-window", "3", tree_}).status, 0);
}

TEST_F(ForksTest, BranchesBeyondTheListAreCounted) {
  // Each entry its own chain from the genesis: as many branches as entries.
  Lines lines;
  // Every entry is index 0 on the genesis, with a different k per line so the signatures differ;
  // each is a leaf.
  for (int k = 0; k < 1003; ++k) lines.push_back(entry_line(0, GENESIS_BLOCK_HASH, "w", k, "p"));
  const std::string file = write("many.jsonl", join(lines));
  // Links to the genesis need no window, so a window of 10 must give the same report as a large
  // one.
  for (const char* window : {"65536", "10"}) {
    const Ran ran = run_cli({"verify", "--forks", "--fork-window", window, file});
    EXPECT_EQ(ran.status, 0) << window;
    // Compares up to the first ':' after the file name, which is the summary line.
    EXPECT_EQ(ran.out.substr(0, ran.out.find(':', file.size() + 1)),
              file + ": intact as a tree of 1003 branches (--forks)")
        << window;
    EXPECT_NE(ran.out.find("  branch: head on line 1000 (index 0) " + signature_of(lines[999]) +
                           ", 1 entry\n  and 3 branches more, not listed\n"),
              std::string::npos)
        << window;
    EXPECT_EQ(ran.out.find("on line 1001"), std::string::npos) << window;
  }
}

// A random tree in which each entry links to the genesis or to one of the
// last `window` entries: every count and head must come out as built,
// through the window's evictions and its table's deletions.
TEST_F(ForksTest, RandomTreesThroughASmallWindow) {
  // A fixed seed makes the four random trees the same on every run.
  std::mt19937 random(7);
  constexpr std::size_t kWindow = 16;
  for (int round = 0; round < 4; ++round) {
    Lines lines;
    std::vector<std::uint64_t> depth;
    std::vector<bool> has_child;
    for (std::size_t k = 0; k < 600; ++k) {
      // At k = 0 the reach is 0, so the first entry always links to the genesis.
      const std::size_t reach = std::min(k, kWindow);
      const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, reach)(random);
      // pick 0: the genesis; else the pick-th entry back.
      const bool genesis = pick == 0 || random() % 50 == 0;
      // A pick p of 1 to 16 links to the entry p lines back, always inside the window.
      const std::size_t parent = genesis ? 0 : k - pick;
      const std::string prev = genesis ? std::string(GENESIS_BLOCK_HASH) : signature_of(lines[parent]);
      // depth counts the entries of the chain ending at k, so its index is depth - 1.
      depth.push_back(genesis ? 1 : depth[parent] + 1);
      if (!genesis) has_child[parent] = true;
      // has_child grows in step with lines; the parent is always earlier, so its slot already
      // exists.
      has_child.push_back(false);
      lines.push_back(entry_line(depth.back() - 1, prev, "w" + std::to_string(k), 1.0, "p"));
    }
    const std::string file = write("random.jsonl", join(lines));
    AuditOptions options;
    // Sets the fork window through the library, as --fork-window 16 does on the command line.
    options.walk.forks = kWindow;
    const audit::Audit audit = audit::audit_ledger(file, options);
    ASSERT_EQ(audit.outcome, Outcome::kIntact) << round;
    Branches expected;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (has_child[k]) continue;
      // Each entry without a child is a leaf and heads a branch: its line, index, signature and
      // chain length, in line order.
      expected.listed.push_back(Branch{k + 1, depth[k] - 1, signature_of(lines[k]), depth[k]});
    }
    expected.count = expected.listed.size();
    // The first fork is the first line that does not contain the previous line's signature; the
    // loop stops once it is found, and 0 stays when none is.
    for (std::size_t k = 1; k < lines.size() && expected.first_fork_line == 0; ++k) {
      if (lines[k].find(signature_of(lines[k - 1])) == std::string::npos) expected.first_fork_line = k + 1;
    }
    ASSERT_TRUE(audit.branches);
    EXPECT_EQ(*audit.branches, expected) << round;
  }
}

// A long chain fills and wraps the window before any entry links back into
// it: every entry of the window must still be found then.
TEST_F(ForksTest, LinksBackAfterTheWindowWrapped) {
  Lines lines = chain_lines(40);
  for (const unsigned back : {30u, 26u, 38u, 29u, 33u, 31u}) {
    lines.push_back(entry_line(back, signature_of(lines[back - 1]), "late", 1.0, "x"));
  }
  const std::string file = write("late.jsonl", join(lines));
  const Ran ran = run_cli({"verify", "--forks", "--fork-window", "16", "--json", file});
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("\"forks\":{\"branches\":7,\"first_fork_line\":41,"), std::string::npos)
      << ran.out;
}

TEST_F(ForksTest, CheckpointAndExportOfATree) {
  const Ran made = run_cli({"checkpoint", "--forks", tree_});
  ASSERT_EQ(made.status, 0) << made.err;
  // Every entry line is a leaf; the head is that of the file's last line.
  EXPECT_NE(made.out.find("\n9\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("chain-head " + sig(9) + "\n"), std::string::npos) << made.out;
  const std::string note = write("tree.note", made.out);
  // The note is accepted by a --forks verify of the same file.
  EXPECT_EQ(run_cli({"verify", "--forks", "--since", note, tree_}).status, 0);
  const Ran plain = run_cli({"verify", "--since", note, tree_});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')),
            tree_ + ": broken at line 2 (byte " + std::to_string(lines_[0].size() + 1) +
                ", index 0): link broken");

  // Without a line feed after the last line the checkpoint stops before it,
  // at the head of the line before it (not at its parent).
  const std::string open = write("open.jsonl", join(lines_).substr(0, join(lines_).size() - 1));
  const Ran before = run_cli({"checkpoint", "--forks", open});
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("\n8\n"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("chain-head " + sig(8) + "\n"), std::string::npos) << before.out;

  const Ran exported = run_cli({"export", "--forks", tree_});
  EXPECT_EQ(exported.status, 0) << exported.err;
  std::string records;
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    // Each record is {"line":N, followed by the entry line without its opening brace.
    records += "{\"line\":" + std::to_string(k + 1) + "," + lines_[k].substr(1) + "\n";
  }
  EXPECT_EQ(exported.out, records);
}

TEST_F(ForksTest, ForkWindowOption) {
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"verify", "--fork-window", "5", "f"}, "--fork-window is the window of --forks"},
      {{"export", "--fork-window=5", "f"}, "--fork-window is the window of --forks"},
      {{"checkpoint", "--forks", "--fork-window", "0", "f"},
       "--fork-window takes a whole number from 1 to 16777216, not '0'"},
      {{"verify", "--forks", "--fork-window", "16777217", "f"},
       "--fork-window takes a whole number from 1 to 16777216, not '16777217'"},
      {{"verify", "--forks", "--segments", "f", "g"}, "--forks does not combine with --segments yet"},
      {{"checkpoint", "--forks", "--after", "a", "f"}, "--forks does not combine with --after yet"},
      {{"export", "--forks", "--after", "a", "f"}, "--forks does not combine with --after yet"},
      {{"verify", "--forks", "--all", "f"}, "--forks does not combine with --all yet"},
  };
  for (const auto& c : cases) {
    const Ran ran = run_cli(c.args);
    // Status 2 marks a usage error, apart from the 1 of a broken ledger.
    EXPECT_EQ(ran.status, 2) << c.problem;
    EXPECT_EQ(ran.err, "quorvel-ledger: " + c.problem + " (see 'quorvel-ledger --help')\n");
  }
}

}  // namespace
}  // namespace ledger::cli
