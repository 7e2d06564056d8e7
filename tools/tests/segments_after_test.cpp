// The library's audit of segments kept after an anchor: what audit_segments
// gives is what audit_ledger gives for their concatenation, the anchor, the
// tree's edge and a --since note's checks against the anchor included.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audit/anchor.h"
#include "audit/audit.h"
#include "audit/segments.h"
#include "cli/command.h"
#include "support.h"

namespace ledger::cli {
namespace {

using testing::chain_lines;
using testing::join;
using testing::Lines;
using testing::Ran;
using testing::run_cli;

constexpr std::size_t kAnchored = 3;  // the anchor covers the first lines

class SegmentsAfterTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    lines_ = chain_lines(9);
    // A key pair is made first so that the first three lines can be anchored and the anchor
    // parsed.
    const std::string key = path("books.key");
    ASSERT_EQ(run_cli({"keygen", "--name", "books", "--key", key, "--pub", path("books.pub")}).status,
              kExitIntact);
    const Ran anchored = run_cli({"anchor", "--key", key, write("first.jsonl", join(prefix(kAnchored)))});
    ASSERT_EQ(anchored.status, kExitIntact) << anchored.err;
    auto anchor = audit::parse_anchor(anchored.out);
    ASSERT_TRUE(anchor) << anchor.error().message();
    anchor_ = std::move(*anchor);
    segments_ = {write("s0.jsonl", join(slice(3, 5))), write("s1.jsonl", join(slice(5, 7))),
                 write("s2.jsonl", join(slice(7, 9)))};
    // The same six lines in one file: the concatenation of the segments.
    whole_ = write("whole.jsonl", join(slice(3, 9)));
  }

  Lines slice(std::size_t from, std::size_t to) const {
    return Lines(lines_.begin() + static_cast<std::ptrdiff_t>(from),
                 lines_.begin() + static_cast<std::ptrdiff_t>(to));
  }
  Lines prefix(std::size_t count) const { return slice(0, count); }

  // The checkpoint note of the ledger's first `count` lines, before the deletion.
  audit::Checkpoint note_of(std::size_t count) const {
    // Every call rewrites prefix.jsonl and makes a plain checkpoint of its first `count` lines.
    const std::string file = write("prefix.jsonl", join(prefix(count)));
    auto note = audit::parse_any_checkpoint(run_cli({"checkpoint", file}).out);
    // EXPECT rather than ASSERT because this function returns a value, and gtest's ASSERT macros
    // only work in functions that return void.
    EXPECT_TRUE(note) << note.error().message();
    return *note;
  }

  Lines lines_;
  audit::Anchor anchor_;
  std::vector<std::string> segments_;
  std::string whole_;
};

TEST_F(SegmentsAfterTest, TheAuditIsThatOfTheConcatenation) {
  struct Case {
    const char* name;
    std::optional<std::size_t> since;  // the size of the --since note, if any
  };
  // Notes of size 2 (before the anchor), 3 (equal to it), 6 (inside the kept lines), 9 (the whole
  // ledger) and none.
  for (const Case& c : {Case{"no note", std::nullopt}, Case{"a note older than the anchor", 2},
                        Case{"a note of the anchor's size", kAnchored},
                        Case{"a note within the kept lines", 6}, Case{"a note of the whole", 9}}) {
    SCOPED_TRACE(c.name);
    audit::AuditOptions options;
    options.after = anchor_;
    options.tree = true;
    // The since check runs only when the case has a note size.
    if (c.since) options.since = note_of(*c.since);
    const audit::Audit whole = audit::audit_ledger(whole_, options);
    // Every field that the single-file audit yields must be the same for the segments, errors and
    // tree edge included.
    const audit::Audit segments = audit::audit_segments(segments_, options).audit;
    EXPECT_EQ(segments.outcome, whole.outcome);
    EXPECT_EQ(segments.error_kind, whole.error_kind);
    EXPECT_EQ(segments.error ? segments.error->message() : "", whole.error ? whole.error->message() : "");
    EXPECT_EQ(segments.after, whole.after);
    EXPECT_EQ(segments.chain.entries, whole.chain.entries);
    EXPECT_EQ(segments.chain.head, whole.chain.head);
    EXPECT_EQ(segments.tree_size, whole.tree_size);
    EXPECT_EQ(segments.tree_root, whole.tree_root);
    EXPECT_EQ(segments.tree_edge, whole.tree_edge);
  }
}

TEST_F(SegmentsAfterTest, ANoteOlderThanTheAnchorIsABadCheckpoint) {
  audit::AuditOptions options;
  options.after = anchor_;
  options.since = note_of(2);
  const audit::Audit audit = audit::audit_segments(segments_, options).audit;
  ASSERT_EQ(audit.outcome, audit::Outcome::kError);
  EXPECT_EQ(audit.error_kind, audit::ErrorKind::kBadCheckpoint);
  EXPECT_EQ(audit.error->message(),
            "the since checkpoint (size 2) is older than the anchor (size 3): the entries it covers "
            "are no longer all kept");
}

}  // namespace
}  // namespace ledger::cli
