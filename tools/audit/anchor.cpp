/*
 * Reads and writes the anchor form of a checkpoint note: anchor_extensions turns a tree edge into
 * the "anchor" line and one "anchor-edge SIZE BASE64" line per subtree, and anchor_of reverses
 * this. anchor_of collects the edge from the note's extensions, then checks the chain-head line,
 * its agreement with the size, and that the edge sums to the size and rebuilds the root.
 * parse_anchor only adds text parsing in front. chain_after and checkpoint_after carry an anchor's
 * head and size into a walk of the kept file, and check_after_anchor rejects later notes of
 * another origin or smaller size.
 */
#include "audit/anchor.h"

#include <utility>

#include "ledger/entry.h"
#include "tlog/encoding.h"
#include "tlog/json.h"

namespace ledger::audit {

using tlog::Hash;
using tlog::TreeBuilder;
using tlog::TreeEdge;

namespace {

std::unexpected<Failure> malformed(std::string reason) {
  return fail(Failure::invalid_argument(std::move(reason)));
}

// Accepts the genesis constant, or exactly kSignatureLength lowercase hex digits; uppercase digits
// fail.
bool is_head(std::string_view text) {
  if (text == GENESIS_BLOCK_HASH) return true;
  if (text.size() != kSignatureLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A subtree size in decimal without leading zeros, from 1.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  // A leading '0' fails, so "0" and "01" are both rejected and sizes start at 1; more than 20
  // digits cannot fit in 64 bits.
  if (text.empty() || text.size() > 20 || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: with value 1844674407370955161, digit 5 passes and gives
    // UINT64_MAX, while digit 6 fails because (UINT64_MAX - 6) / 10 is 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "SIZE BASE64" after the edge extension's name.
Result<std::pair<std::uint64_t, Hash>> parse_edge_line(std::string_view text) {
  const std::string_view reason = "an anchor-edge line is not a subtree size and a base64 hash";
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return malformed(std::string(reason));
  const auto size = parse_size(text.substr(0, space));
  const auto bytes = tlog::base64_decode(text.substr(space + 1));
  // The decoded bytes must be exactly one hash long; a shorter or longer decode fails.
  if (!size || !bytes || bytes->size() != Hash{}.size()) return malformed(std::string(reason));
  Hash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>((*bytes)[i]);
  return std::pair{*size, hash};
}

// The anchor line and the edge lines of a note's extensions.
Result<TreeEdge> edge_of(const tlog::TreeNote& note) {
  // Counting markers, rather than stopping at the first, lets a second "anchor" line be rejected;
  // edge lines keep the note's order, which check_edge later judges.
  std::size_t markers = 0;
  TreeEdge edge;
  for (const std::string& line : note.extensions) {
    if (line == kAnchorExtension) ++markers;
    // Because kEdgeExtension ends in a space, the bare "anchor" marker never matches it.
    if (!line.starts_with(kEdgeExtension)) continue;
    auto subtree = parse_edge_line(std::string_view(line).substr(kEdgeExtension.size()));
    if (!subtree) return fail(std::move(subtree).error());
    edge.push_back(*subtree);
  }
  if (markers == 0) return malformed("a checkpoint note without an 'anchor' line is not an anchor");
  if (markers > 1) return malformed("more than one 'anchor' line");
  return edge;
}

// The edge must be a tree's, of the note's size and root.
Result<void> check_edge(const TreeEdge& edge, const tlog::TreeNote& note) {
  if (!tlog::is_tree_edge(edge)) {
    return malformed("its edge is not the edge of a tree (sizes are powers of two, largest first)");
  }
  std::uint64_t leaves = 0;
  for (const auto& subtree : edge) {
    // Guards the running sum against wrapping, which could otherwise make a huge edge appear to
    // match a small size.
    if (subtree.first > UINT64_MAX - leaves) return malformed("its edge covers more leaves than a tree can hold");
    leaves += subtree.first;
  }
  if (leaves != note.size) {
    return malformed("its edge covers " + std::to_string(leaves) + " leaves, its size is " +
                     std::to_string(note.size));
  }
  // Rebuilding the tree from the edge must reproduce the signed root, so the edge hashes
  // themselves are bound to the signature.
  if (TreeBuilder(edge).root() != note.root) return malformed("its edge does not give its root hash");
  return {};
}

}  // namespace

std::vector<std::string> anchor_extensions(const TreeEdge& edge) {
  std::vector<std::string> lines{std::string(kAnchorExtension)};
  for (const auto& [size, hash] : edge) {
    lines.push_back(std::string(kEdgeExtension) + std::to_string(size) + " " +
                    tlog::base64_encode(hash));
  }
  return lines;
}

Result<Anchor> anchor_of(Checkpoint checkpoint) {
  if (!checkpoint.note) return malformed("a checkpoint line of the earlier form is not an anchor");
  const tlog::TreeNote& note = *checkpoint.note;
  auto edge = edge_of(note);
  if (!edge) return fail(std::move(edge).error());
  const auto head = note.chain_head();
  if (!head) return malformed("an anchor needs a chain-head line");
  if (!is_head(*head)) {
    return malformed("its chain-head line is neither GENESIS_BLOCK_HASH nor 64 lowercase hexadecimal digits");
  }
  // A size of 0 requires the genesis head, and any other size forbids it.
  if ((note.size == 0) != (*head == GENESIS_BLOCK_HASH)) {
    return malformed("its chain-head line contradicts its size");
  }
  if (auto checked = check_edge(*edge, note); !checked) return fail(std::move(checked).error());
  return Anchor{std::move(checkpoint), std::move(*edge)};
}

Result<Anchor> parse_anchor(std::string_view text) {
  auto checkpoint = parse_any_checkpoint(text);
  if (!checkpoint) return fail(std::move(checkpoint).error());
  return anchor_of(std::move(*checkpoint));
}

Chain chain_after(const Anchor& anchor) {
  Chain chain;
  chain.head = anchor.head();
  return chain;
}

Checkpoint checkpoint_after(const Chain& chain, const Anchor& anchor) {
  Checkpoint made = checkpoint_of(chain);
  // With no complete entry walked, the head is the anchor's; entries add the anchor's count, e.g.
  // an anchor of 100 and 5 walked entries give 105.
  if (made.entries == 0) made.head = anchor.head();
  made.entries += anchor.size();
  made.first = anchor.checkpoint.first;
  return made;
}

Result<void> check_after_anchor(const Checkpoint& checkpoint, const Anchor& anchor,
                                std::string_view what) {
  const std::string name(what);
  if (!checkpoint.note) {
    return malformed(name + " is a checkpoint line of the earlier form, which cannot be checked after an anchor");
  }
  return check_after_anchor(*checkpoint.note, anchor, what);
}

Result<void> check_after_anchor(const tlog::TreeNote& note, const Anchor& anchor,
                                std::string_view what) {
  const std::string name(what);
  if (note.origin != anchor.note().origin) {
    return malformed(name + " and the anchor have different origins: " + tlog::display(note.origin) +
                     " and " + tlog::display(anchor.note().origin));
  }
  // A note of exactly the anchor's size passes.
  if (note.size < anchor.size()) {
    return malformed(name + " (size " + std::to_string(note.size) + ") is older than the anchor (size " +
                     std::to_string(anchor.size()) + "): the entries it covers are no longer all kept");
  }
  return {};
}

}  // namespace ledger::audit
