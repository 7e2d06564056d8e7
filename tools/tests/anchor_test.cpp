// Anchors and --after: a ledger whose oldest lines were deleted, verified,
// checkpointed, proven and exported from what remains; anchors that are
// forged or malformed; and proofs from the anchor's edge for every split of
// small trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/anchor.h"
#include "audit/audit.h"
#include "audit/checkpoint_note.h"
#include "audit/file_proof.h"
#include "cli/command.h"
#include "support.h"
#include "tlog/encoding.h"
#include "tlog/json.h"
#include "tlog/proof.h"
#include "tlog/merkle.h"

namespace ledger::cli {
namespace {

using testing::chain_lines;
using testing::join;
using testing::Lines;
using testing::Ran;
using testing::read_file;
using testing::replace_first;
using testing::run_cli;
using testing::signature_of;

// Lines [from, to) of `lines`.
Lines slice(const Lines& lines, std::size_t from, std::size_t to) {
  return Lines(lines.begin() + static_cast<std::ptrdiff_t>(from),
               lines.begin() + static_cast<std::ptrdiff_t>(to));
}

// The anchor covers entries 0 to 4, so the file kept after the deletion starts with the entry of
// index 5.
constexpr std::size_t kKept = 5;    // the anchor is taken after this many entries
// With 5 entries kept in the anchor, the remaining file holds 13 - 5 = 8 lines.
constexpr std::size_t kWhole = 13;  // entries of the ledger, deleted ones included

// A ledger of 13 entries; an anchor taken after its 5th, signed; checkpoints
// taken before the deletion (3 and 8 entries) and of the whole ledger; then
// the first 5 lines deleted: `rest_` holds the lines after them.
class AnchorTest : public testing::ScratchTest {
 protected:
  // The order of steps matters: ledger.jsonl is rewritten to prefixes of 3, 5 and 8 entries, and
  // each checkpoint or anchor is taken while the file has that size. Running them in another order
  // would give notes of other sizes. Only the anchor is signed, because only it is made with
  // --key. old.cp and later.cp are unsigned checkpoints.
  void SetUp() override {
    ScratchTest::SetUp();
    lines_ = chain_lines(kWhole);
    key_ = path("books.key");
    pub_ = path("books.pub");
    // An ASSERT in SetUp stops the fixture, so no test runs against a missing key.
    ASSERT_EQ(run_cli({"keygen", "--name", "books", "--key", key_, "--pub", pub_}).status, kExitIntact);
    const std::string ledger = path("ledger.jsonl");
    // This gives a 3-entry checkpoint, older than the anchor, which the refusal tests use.
    write("ledger.jsonl", join(prefix(3)));
    old_ = write("old.cp", run_cli({"checkpoint", ledger}).out);
    write("ledger.jsonl", join(prefix(kKept)));
    // A failed anchor aborts setup and prints the tool's stderr.
    const Ran anchored = run_cli({"anchor", "--key", key_, ledger});
    ASSERT_EQ(anchored.status, kExitIntact) << anchored.err;
    anchor_ = write("ledger.anchor", anchored.out);
    write("ledger.jsonl", join(prefix(8)));
    // later.cp covers 8 entries, past the anchor's 5, and is used as a --since note that the
    // anchor's edge must help rebuild.
    later_ = write("later.cp", run_cli({"checkpoint", ledger}).out);
    whole_ = write("whole.jsonl", join(lines_));
    // whole.cp is the reference: every command run on the remaining file after the anchor is
    // expected to reproduce its root or its proofs.
    whole_cp_ = write("whole.cp", run_cli({"checkpoint", whole_}).out);
    // rest.jsonl holds lines of indices 5 to 12, the 8 entries left after deleting the first 5.
    rest_ = write("rest.jsonl", join(slice(lines_, kKept, kWhole)));
  }

  // This returns the first `count` lines. count must not exceed the 13 lines built in SetUp.
  Lines prefix(std::size_t count) const { return slice(lines_, 0, count); }
  // This returns the chain head after `entries` entries: the signature of the line at index
  // entries - 1. It needs entries >= 1; head_at(5) is the signature of the entry of index 4.
  std::string head_at(std::size_t entries) const { return signature_of(lines_[entries - 1]); }

  // The 13 chained lines. Every file in the fixture is a slice of them.
  Lines lines_;
  // These are paths in the scratch directory, filled in by SetUp in the order the files are
  // written.
  std::string key_, pub_, old_, anchor_, later_, whole_, whole_cp_, rest_;
};

// The expected text is built from leaf hashes, so the anchor's layout is checked byte for byte
// rather than only through the tool.
TEST_F(AnchorTest, AnAnchorIsACheckpointNoteWithTheEdgeOfItsTree) {
  const std::string text = read_file(anchor_);
  std::vector<tlog::Hash> leaves;
  // The leaf hashes of the 5 kept entries, in order.
  for (std::size_t k = 0; k < kKept; ++k) leaves.push_back(tlog::leaf_hash(lines_[k]));
  // Size 5 splits into subtrees of 4 and 1, largest first, so the edge is the root of leaves 0 to
  // 3 and leaf 4 on its own.
  const tlog::Hash first_four = tlog::tree_root(std::span(leaves).first(4));
  // Body lines in order: origin, size, base64 root, the chain-head line, the bare "anchor" marker,
  // then one anchor-edge line per subtree.
  const std::string body = "quorvel-ledger/" + signature_of(lines_[0]) + "\n5\n" +
                           tlog::base64_encode(tlog::tree_root(leaves)) + "\nchain-head " +
                           head_at(kKept) + "\nanchor\nanchor-edge 4 " +
                           tlog::base64_encode(first_four) + "\nanchor-edge 1 " +
                           tlog::base64_encode(leaves[4]) + "\n";
  // The body is followed by a blank line and a signature line that starts with an em dash and the
  // key's name, as in other signed notes.
  EXPECT_TRUE(text.starts_with(body + "\n\u2014 books ")) << text;
  // It is the checkpoint of the ledger at that size, with lines added.
  write("five.jsonl", join(prefix(kKept)));
  // The plain checkpoint of the same 5 lines is a prefix of the anchor body, so any reader of
  // checkpoint notes can parse an anchor.
  EXPECT_TRUE(body.starts_with(run_cli({"checkpoint", path("five.jsonl")}).out));
  // Whatever takes a checkpoint note takes it, and --pub checks the signature
  // over the edge lines too.
  EXPECT_EQ(run_cli({"verify", "--since", anchor_, "--pub", pub_, whole_}).status, kExitIntact);
  // Doubling a space changes the signed bytes but leaves the edge readable. This shows the
  // signature covers the edge lines as well as the checkpoint lines.
  const std::string edited = write("edited.anchor", replace_first(text, "anchor-edge 1 ", "anchor-edge  1 "));
  const Ran unsigned_edge = run_cli({"verify", "--since", edited, "--pub", pub_, whole_});
  EXPECT_EQ(unsigned_edge.status, kExitBroken);
  // The key is named by the first line of the public key file, which is what the message quotes.
  EXPECT_TRUE(unsigned_edge.out.ends_with(": checkpoint not proven: its signature by " +
                                          read_file(pub_).substr(0, read_file(pub_).find('\n')) +
                                          " does not verify\n"))
      << unsigned_edge.out;
  // An anchor is signed.
  const Ran no_key = run_cli({"anchor", path("five.jsonl")});
  // Without --key the anchor command refuses before reading the ledger, with a usage-error exit
  // rather than a broken one.
  EXPECT_EQ(no_key.status, kExitError);
  EXPECT_EQ(no_key.err, "quorvel-ledger: anchor needs --key: an anchor is signed (see 'quorvel-ledger --help')\n");
}

TEST_F(AnchorTest, WhatRemainsVerifiesAfterTheAnchor) {
  const std::string head = head_at(kWhole);
  // The file's lines are numbered from 1, but the reported head is the head after all 13 entries,
  // because the chain continues from the anchor's head.
  const Ran text = run_cli({"verify", "--after", anchor_, "--pub", pub_, rest_});
  EXPECT_EQ(text.status, kExitIntact);
  EXPECT_EQ(text.out,
            rest_ + ": intact: 8 entries, last line 8, head " + head + "\n" +
                "  anchor: the file follows the anchor's 5 entry lines, which end at head " + head_at(kKept) + "\n" +
                "  anchor: without the entries before it, verify_integrity() calls this file broken at "
                "its first entry, which links to the anchor's head, not to GENESIS_BLOCK_HASH\n");
  // Without --pub the report says the signature was not checked.
  EXPECT_TRUE(run_cli({"verify", "--after", anchor_, rest_}).out.ends_with(
      "  anchor: its signature was not checked (no --pub)\n"));
  // In JSON the anchor's fields are nested under "after". The root is the 44 base64 characters
  // that follow the "\n5\n" size line, which is the length of a base64-encoded 32-byte hash.
  const Ran json = run_cli({"verify", "--json", "--after", anchor_, rest_});
  EXPECT_EQ(json.out,
            "{\"command\":\"verify\",\"file\":" + tlog::json_quote(rest_) +
                ",\"after\":{\"origin\":\"quorvel-ledger/" + signature_of(lines_[0]) +
                "\",\"size\":5,\"root\":\"" + read_file(anchor_).substr(read_file(anchor_).find("\n5\n") + 3, 44) +
                "\",\"head\":\"" + head_at(kKept) +
                "\",\"signature\":\"not-checked\",\"verify_integrity\":\"broken\"},\"status\":\"intact\","
                "\"entries\":8,\"last_line\":8,\"bytes\":" + std::to_string(read_file(rest_).size()) +
                ",\"head\":\"" + head + "\"}\n");
  // A plain run of the same file is the module's verdict: broken at line 1.
  const Ran plain = run_cli({"verify", rest_});
  EXPECT_EQ(plain.status, kExitBroken);
  EXPECT_TRUE(plain.out.starts_with(rest_ + ": broken at line 1 (byte 0, index 5): link broken\n"));
}

TEST_F(AnchorTest, ACheckpointAfterTheAnchorIsTheWholeLedgersCheckpoint) {
  const std::string whole = read_file(whole_cp_);
  // The tree counts the anchor's 5 leaves through its edge and then the 8 remaining lines. The
  // note therefore equals the whole 13-entry ledger's note.
  EXPECT_EQ(run_cli({"checkpoint", "--after", anchor_, rest_}).out, whole);
  // Checked since a note taken before the deletion, at or after the anchor's size.
  for (const std::string& since : {later_, anchor_}) {
    SCOPED_TRACE(since);
    const Ran made = run_cli({"checkpoint", "--since", since, "--after", anchor_, "--pub", pub_, rest_});
    // With --pub, later.cp fails the check because it carries no signature. The anchor is signed
    // by that key and passes.
    EXPECT_EQ(made.status, since == anchor_ ? kExitIntact : kExitBroken);  // later.cp is unsigned
    EXPECT_EQ(run_cli({"checkpoint", "--since", since, "--after", anchor_, rest_}).out, whole);
    EXPECT_EQ(run_cli({"verify", "--since", since, "--after", anchor_, rest_}).status, kExitIntact);
  }
  // A note of the later size that the file no longer gives is a break, even
  // when the chain holds: the tree below it counts the anchor's edge.
  const std::string rewritten = write("rewritten.jsonl", replace_first(read_file(rest_), "\n{", "\n {"));
  const Ran broken = run_cli({"verify", "--since", later_, "--after", anchor_, rewritten});
  EXPECT_EQ(broken.status, kExitBroken);
  // "First 8 entry lines" counts the anchor's 5 entries plus the file's first 3 lines. The
  // rewritten second line is among them, so the root no longer matches.
  EXPECT_TRUE(broken.out.starts_with(rewritten + ": broken below the checkpoint: rewritten: its first 8 "
                                     "entry lines no longer give its root hash")) << broken.out;
  // The whole checkpoint also covers the rewritten line, so it breaks too.
  EXPECT_EQ(run_cli({"verify", "--since", whole_cp_, "--after", anchor_, rewritten}).status, kExitBroken);
  // A file shorter than the note is truncated, counting the anchor's entries.
  const std::string cut = write("cut.jsonl", join(slice(lines_, kKept, 7)));
  const Ran truncated = run_cli({"verify", "--since", later_, "--after", anchor_, cut});
  EXPECT_EQ(truncated.out, cut + ": broken below the checkpoint: truncated: the file holds 7 entry lines, "
                                 "the checkpoint covers 8\n");
  // A later anchor, taken after this one, continues it.
  const Ran again = run_cli({"anchor", "--key", key_, "--after", anchor_, rest_});
  ASSERT_EQ(again.status, kExitIntact);
  const std::string second = write("second.anchor", again.out);
  // An empty file after the second anchor contributes no leaves. The checkpoint is still the whole
  // ledger's, and the head is the head after 13 entries.
  write("fresh.jsonl", "");
  EXPECT_EQ(run_cli({"checkpoint", "--after", second, path("fresh.jsonl")}).out, whole);
  EXPECT_EQ(run_cli({"verify", "--after", second, "--pub", pub_, path("fresh.jsonl")}).out,
            path("fresh.jsonl") + ": intact: 0 entries, last line 0, head " + head_at(kWhole) + "\n" +
                "  anchor: the file follows the anchor's 13 entry lines, which end at head " + head_at(kWhole) + "\n");
}

TEST_F(AnchorTest, AnOlderCheckpointIsRefusedAndProvenInTwoSteps) {
  // A size-3 note is below the anchor's 5 and needs deleted leaves, so it is refused as an error
  // rather than reported broken.
  const Ran since = run_cli({"verify", "--since", old_, "--after", anchor_, rest_});
  EXPECT_EQ(since.status, kExitError);
  EXPECT_EQ(since.err,
            "quorvel-ledger: the --since checkpoint (size 3) is older than the anchor (size 5): the "
            "entries it covers are no longer all kept\n");
  // The refusal message names the two-step routine that the rest of this test performs.
  const Ran from = run_cli({"prove", "--from", old_, "--checkpoint", whole_cp_, "--after", anchor_, rest_});
  EXPECT_EQ(from.status, kExitError);
  EXPECT_EQ(from.err,
            "quorvel-ledger: the --from checkpoint (size 3) is older than the anchor (size 5), whose "
            "entries are deleted: keep the proof from it to the anchor, made before the deletion with "
            "'prove --from OLD --checkpoint ANCHOR FILE', beside this one from the anchor\n");
  // The routine: before the deletion, the proof from OLD to the anchor; after
  // it, the proof from the anchor to a new checkpoint. Together they show OLD
  // consistent with the new one.
  write("five.jsonl", join(prefix(kKept)));
  // This step must happen while all 5 anchored lines still exist: it proves 3 to 5 from the full
  // prefix file.
  const std::string to_anchor = write("old-anchor.proof",
                                      run_cli({"prove", "--from", old_, "--checkpoint", anchor_, path("five.jsonl")}).out);
  EXPECT_EQ(run_cli({"check-proof", to_anchor, "--from", old_, "--checkpoint", anchor_}).status, kExitIntact);
  // The second step needs --after to rebuild the anchor's part of the tree, and --pub to check the
  // anchor's signature.
  const Ran onward = run_cli({"prove", "--from", anchor_, "--checkpoint", whole_cp_, "--after", anchor_, "--pub", pub_, rest_});
  ASSERT_EQ(onward.status, kExitIntact) << onward.err;
  const std::string from_anchor = write("anchor-new.proof", onward.out);
  const Ran checked = run_cli({"check-proof", from_anchor, "--from", anchor_, "--checkpoint", whole_cp_});
  EXPECT_EQ(checked.status, kExitIntact);
  EXPECT_EQ(checked.out, "proven: the tree of size 13 of quorvel-ledger/" + signature_of(lines_[0]) +
                             " extends its tree of size 5\n");
}

TEST_F(AnchorTest, ProofsFromWhatRemainsAreTheWholeLedgersProofs) {
  // Indices 5, 7 and 12 are at or above the anchor's size. Index 5 is the first line of the
  // remaining file.
  for (const std::string entry : {"5", "7", "12"}) {
    SCOPED_TRACE(entry);
    const Ran after = run_cli({"prove", "--entry", entry, "--checkpoint", whole_cp_, "--after", anchor_, rest_});
    ASSERT_EQ(after.status, kExitIntact) << after.err;
    // A proof from the remaining file is byte-identical to the proof from the undeleted ledger.
    EXPECT_EQ(after.out, run_cli({"prove", "--entry", entry, "--checkpoint", whole_cp_, whole_}).out);
    // The proof is written to a file and checked on its own against whole.cp.
    EXPECT_EQ(run_cli({"check-proof", write("entry.proof", after.out), "--checkpoint", whole_cp_}).status,
              kExitIntact);
  }
  // The consistency proof from 8 to 13 also matches the whole file's proof.
  const Ran grew = run_cli({"prove", "--from", later_, "--checkpoint", whole_cp_, "--after", anchor_, rest_});
  EXPECT_EQ(grew.out, run_cli({"prove", "--from", later_, "--checkpoint", whole_cp_, whole_}).out);
  // Index 4 is the last entry under the anchor. Its line is gone, so no inclusion proof can be
  // built for it.
  const Ran deleted = run_cli({"prove", "--entry", "4", "--checkpoint", whole_cp_, "--after", anchor_, rest_});
  EXPECT_EQ(deleted.status, kExitError);
  EXPECT_EQ(deleted.err, "quorvel-ledger: entry 4 is below the anchor (size 5): it was deleted\n");
  // An export numbers the lines of the file; the entries keep their indices.
  const Ran exported = run_cli({"export", "--format", "csv", "--to", "1", "--after", anchor_, rest_});
  EXPECT_EQ(exported.status, kExitIntact);
  EXPECT_TRUE(exported.out.starts_with("line,index,timestamp,prev_hash,actor,delta_i,payload,signature\r\n1,5,"))
      << exported.out;
}

TEST_F(AnchorTest, AFileThatDoesNotLinkToTheAnchorIsBrokenAtLine1) {
  // The skipped file starts at index 6, so the entry of index 5, the one that links to the anchor
  // head, is missing.
  const std::string skipped = write("skipped.jsonl", join(slice(lines_, kKept + 1, kWhole)));
  const Ran ran = run_cli({"verify", "--after", anchor_, skipped});
  EXPECT_EQ(ran.status, kExitBroken);
  // The expected prev_hash is the anchor head. The found one is the head after 6 entries.
  // "Verified before it" starts from the anchor, so it shows 0 entries with the anchor head.
  EXPECT_EQ(ran.out, skipped + ": broken at line 1 (byte 0, index 6): link broken\n" +
                         "  expected prev_hash: " + head_at(kKept) + "\n" +
                         "  found prev_hash:    " + head_at(kKept + 1) + "\n" +
                         "  verified before it: 0 entries, head " + head_at(kKept) + "\n" +
                         "hint: line 1 has index 6 where 5 was due: 1 entry is missing before it\n");
  // The checkpoint and prove commands walk the same chain, so they report the same break.
  EXPECT_EQ(run_cli({"checkpoint", "--after", anchor_, skipped}).status, kExitBroken);
  EXPECT_EQ(run_cli({"prove", "--entry", "7", "--checkpoint", whole_cp_, "--after", anchor_, skipped}).status,
            kExitBroken);
  // The whole ledger after its own anchor: its first line does not link either.
  EXPECT_EQ(run_cli({"verify", "--after", anchor_, whole_}).status, kExitBroken);
}

TEST_F(AnchorTest, ForgedOrMalformedAnchorsAreRefused) {
  const std::string text = read_file(anchor_);
  // The body runs up to the blank line that separates the note from its signatures, keeping the
  // body's final newline. None of the forged anchors below is signed.
  const std::string body = text.substr(0, text.find("\n\n") + 1);
  // The offset 14 is the length of "anchor-edge 4 ", so edge4 points at the first character of
  // that edge hash.
  const std::size_t edge4 = body.find("anchor-edge 4 ") + 14;
  // The 44-character hash of the size-1 edge line is a well-formed hash that does not belong in
  // the size-4 slot.
  const std::string other_hash = body.substr(body.find("anchor-edge 1 ") + 14, 44);
  // A well-formed 64-character head that differs from every real head.
  const std::string other_head = std::string(64, 'a');
  const struct {
    const char* name;
    std::string anchor;
    std::string reason;  // empty: the anchor reads, and the case says what follows
  } cases[] = {
      {"an edge hash changed", body.substr(0, edge4) + other_hash + body.substr(edge4 + 44),
       "its edge does not give its root hash"},
      {"edge sizes not a tree's", replace_first(body, "anchor-edge 4 ", "anchor-edge 3 "),
       "its edge is not the edge of a tree (sizes are powers of two, largest first)"},
      {"an edge line left out", replace_first(body, body.substr(body.find("anchor-edge 1 "), 59), ""),
       "its edge covers 4 leaves, its size is 5"},
      {"an edge line not of a size and a hash", replace_first(body, "anchor-edge 1 ", "anchor-edge one "),
       "an anchor-edge line is not a subtree size and a base64 hash"},
      {"no anchor line", replace_first(body, "anchor\n", ""),
       "a checkpoint note without an 'anchor' line is not an anchor"},
      {"no chain-head line", replace_first(body, "chain-head " + head_at(kKept) + "\n", ""),
       "an anchor needs a chain-head line"},
      {"a plain checkpoint", read_file(whole_cp_), "a checkpoint note without an 'anchor' line is not an anchor"},
  };
  // Every case goes through the three commands that take --after, plus prove. Each gives the same
  // usage-error exit and "malformed anchor" reason, because the anchor is parsed before the ledger
  // is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file name, so the path in the message is the same each time.
    const std::string forged = write("forged.anchor", c.anchor);
    for (const char* command : {"verify", "checkpoint", "export"}) {
      const Ran ran = run_cli({command, "--after", forged, rest_});
      EXPECT_EQ(ran.status, kExitError);
      EXPECT_EQ(ran.err, "quorvel-ledger: " + forged + ": malformed anchor: " + c.reason + "\n");
    }
    // Only stderr is compared here. The exit status of prove was checked above for the other
    // commands.
    const Ran proof = run_cli({"prove", "--entry", "6", "--checkpoint", whole_cp_, "--after", forged, rest_});
    EXPECT_EQ(proof.err, "quorvel-ledger: " + forged + ": malformed anchor: " + c.reason + "\n");
  }
  // A head changed reads, but its signature no longer verifies, and without
  // --pub the file's first entry does not link to it.
  const std::string moved = write("moved.anchor", replace_first(text, head_at(kKept), other_head));
  const Ran checked = run_cli({"verify", "--after", moved, "--pub", pub_, rest_});
  EXPECT_EQ(checked.status, kExitBroken);
  EXPECT_EQ(checked.out, moved + ": checkpoint not proven: its signature by " +
                             read_file(pub_).substr(0, read_file(pub_).find('\n')) + " does not verify\n");
  const Ran unchecked = run_cli({"verify", "--after", moved, rest_});
  EXPECT_EQ(unchecked.status, kExitBroken);
  EXPECT_TRUE(unchecked.out.starts_with(rest_ + ": broken at line 1 (byte 0, index 5): link broken\n  expected prev_hash: " +
                                        other_head + "\n"));
  // An anchor signed by another key.
  ASSERT_EQ(run_cli({"keygen", "--name", "mallory", "--key", path("m.key"), "--pub", path("m.pub")}).status, kExitIntact);
  write("five.jsonl", join(prefix(kKept)));
  // A well-formed anchor over the same 5 entries, signed by the second key.
  const std::string theirs = write("theirs.anchor", run_cli({"anchor", "--key", path("m.key"), path("five.jsonl")}).out);
  for (const char* command : {"verify", "checkpoint", "export"}) {
    // Checking against the first key's public key, the other signature does not count, so each
    // command reports broken.
    const Ran ran = run_cli({command, "--after", theirs, "--pub", pub_, rest_});
    EXPECT_EQ(ran.status, kExitBroken);
  }
  // The message says no signature by the key was found, which differs from the "does not verify"
  // case above.
  EXPECT_EQ(run_cli({"prove", "--entry", "6", "--checkpoint", whole_cp_, "--after", theirs, "--pub", pub_, rest_}).err,
            "quorvel-ledger: " + theirs + ": checkpoint not proven: it holds no signature by " +
                read_file(pub_).substr(0, read_file(pub_).find('\n')) + "\n");
  // A checkpoint of another origin than the anchor's.
  const std::string named = write("named.cp", run_cli({"checkpoint", "--origin", "example.com/books", whole_}).out);
  // Mismatched origins are a usage error, raised before any tree work.
  const Ran other = run_cli({"verify", "--since", named, "--after", anchor_, rest_});
  EXPECT_EQ(other.status, kExitError);
  EXPECT_EQ(other.err, "quorvel-ledger: the --since checkpoint and the anchor have different origins: "
                       "example.com/books and quorvel-ledger/" + signature_of(lines_[0]) + "\n");
}

TEST_F(AnchorTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string problem;
  } cases[] = {
      {{"verify", "--after", "a", "x", "y"}, "--after takes one FILE, found 2"},
      {{"export", "--pub", "k", "x"}, "--pub checks the signature of an --after anchor"},
      {{"prove", "--entry", "1", "--checkpoint", "c", "--pub", "k", "x"},
       "--pub checks the signature of an --after anchor"},
      {{"verify", "--after", "-", "--since", "-", "x"}, "only one input can be read from stdin"},
  };
  // Each case fails as a usage error, and the message ends with the pointer to --help.
  for (const auto& c : cases) {
    const Ran ran = run_cli(c.args);
    EXPECT_EQ(ran.status, kExitError);
    EXPECT_EQ(ran.err, "quorvel-ledger: " + c.problem + " (see 'quorvel-ledger --help')\n");
  }
}

// The walk of what remains on several threads: each range's leaves stand
// after the anchor's, so the tree and the checks since a note are the same
// for every number of ranges.
TEST_F(AnchorTest, ThreadsWalkWhatRemainsAsOne) {
  // The library entry points are called directly, bypassing the command line, so the walk options
  // can be set by hand.
  auto anchor = audit::parse_anchor(read_file(anchor_));
  auto whole = audit::parse_any_checkpoint(read_file(whole_cp_));
  auto later = audit::parse_any_checkpoint(read_file(later_));
  ASSERT_TRUE(anchor && whole && later);
  // Jobs of 1, 2, 3 and 8 with 1-byte minimum ranges let ranges split inside the 8 remaining
  // lines. A 64-byte buffer forces refills within a line.
  for (const unsigned jobs : {1U, 2U, 3U, 8U}) {
    // --since notes of size 13, 8 and 5: the last is the anchor's own checkpoint, so nothing
    // beyond the edge has to be rebuilt for it.
    for (const auto* since : {&*whole, &*later, &anchor->checkpoint}) {
      SCOPED_TRACE(std::to_string(jobs) + " jobs, since size " + std::to_string(since->entries));
      audit::AuditOptions options;
      options.walk = audit::WalkOptions{.jobs = jobs, .buffer_size = 64, .min_range_bytes = 1};
      options.after = *anchor;
      options.since = *since;
      // tree = true asks the audit to compute the tree size and root that are compared below.
      options.tree = true;
      const audit::Audit audited = audit::audit_ledger(rest_, options);
      ASSERT_EQ(audited.outcome, audit::Outcome::kIntact);
      // The tree counts the anchor's 5 leaves, so its size is 13, not the 8 lines of the file.
      EXPECT_EQ(audited.tree_size, kWhole);
      EXPECT_EQ(audited.tree_root, whole->note->root);
    }
  }
}

// Proofs from the file after an anchor equal the proofs from the whole file,
// for every anchor size, entry and older tree of ledgers of up to 17 entries:
// the subtrees a proof needs below the anchor are always among its edge.
class AnchorProofTest : public testing::ScratchTest {};

TEST_F(AnchorProofTest, ProofsAfterEveryAnchorOfSmallTrees) {
  // With 17 entries, every tree size up to 17 and every anchor size below it is tried.
  const Lines lines = chain_lines(17);
  std::vector<tlog::Hash> leaves;
  for (const auto& line : lines) leaves.push_back(tlog::leaf_hash(line));
  // This builds an unsigned note with only a size and a root computed straight from the leaves, as
  // the reference for each tree size.
  const auto note_of = [&](std::size_t size) {
    tlog::TreeNote note;
    note.size = size;
    note.root = tlog::tree_root(std::span(leaves).first(size));
    return note;
  };
  // For each size n, the full file of n entries is the source of the reference proofs.
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::string whole = write("whole.jsonl", join(slice(lines, 0, n)));
    auto whole_file = platform::open_regular_for_read(whole);
    ASSERT_TRUE(whole_file);
    const tlog::TreeNote note = note_of(n);
    // kept ranges from 0 to n - 1. kept = 0 is an anchor of the empty tree, followed by the whole
    // file.
    for (std::size_t kept = 0; kept < n; ++kept) {
      SCOPED_TRACE("size " + std::to_string(n) + ", anchor " + std::to_string(kept));
      audit::AuditOptions options;
      options.tree = true;
      // Auditing the first `kept` lines with tree = true yields the tree edge that the anchor
      // carries.
      const audit::Audit head = audit::audit_ledger(
          write("head.jsonl", join(slice(lines, 0, kept))), options);
      // The note is made without a key, with the extension lines built from the edge. anchor_of
      // then reads it back, so each anchor goes through the same parsing as a file would.
      auto made = audit::make_checkpoint(head, std::string("example.com/books"), std::nullopt, "--origin",
                                         audit::anchor_extensions(head.tree_edge));
      ASSERT_TRUE(made);
      auto anchor = audit::anchor_of(*made);
      ASSERT_TRUE(anchor) << anchor.error().message();
      auto rest = platform::open_regular_for_read(
          write("rest.jsonl", join(slice(lines, kept, n))));
      ASSERT_TRUE(rest);
      // Every entry at or above the anchor has its inclusion proof from the remaining file
      // compared with the one from the whole file.
      for (std::size_t entry = kept; entry < n; ++entry) {
        auto after = audit::prove_for_notes(*rest, note, entry, nullptr, nullptr, &*anchor);
        auto plain = audit::prove_for_notes(*whole_file, note, entry, nullptr);
        ASSERT_TRUE(after && plain && after->proof) << "entry " << entry;
        EXPECT_EQ(tlog::format_proof(std::get<tlog::InclusionProof>(*after->proof)),
                  tlog::format_proof(std::get<tlog::InclusionProof>(*plain->proof)));
      }
      // old_size runs from the anchor's size up to n inclusive, covering an old tree equal to the
      // anchor and one equal to the new tree.
      for (std::size_t old_size = kept; old_size <= n; ++old_size) {
        const tlog::TreeNote old = note_of(old_size);
        auto after = audit::prove_for_notes(*rest, note, std::nullopt, &old, nullptr, &*anchor);
        auto plain = audit::prove_for_notes(*whole_file, note, std::nullopt, &old);
        ASSERT_TRUE(after && plain && after->proof) << "from " << old_size;
        EXPECT_EQ(tlog::format_proof(std::get<tlog::ConsistencyProof>(*after->proof)),
                  tlog::format_proof(std::get<tlog::ConsistencyProof>(*plain->proof)));
      }
    }
  }
}

}  // namespace
}  // namespace ledger::cli
