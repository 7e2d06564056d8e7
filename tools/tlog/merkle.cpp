/*
 * Hashes RFC 6962 Merkle trees of SHA-256. Hasher hashes leaves with a 0x00 prefix and nodes with
 * a 0x01 prefix, through EVP contexts that already hold the prefix or through a native SHA
 * routine. Proofs are first described as lists of leaf spans (audit_spans, subproof_spans), and
 * roots_of or SubtreeRoots then turns those spans into hashes, from whole leaf lists or from
 * leaves streamed in order. TreeBuilder grows a tree as a stack of perfect subtrees whose sizes
 * strictly decrease, its right edge, and folds that stack into a root. SubtreeRun hashes a run of
 * leaves into aligned subtrees that a builder can take whole. check_inclusion and
 * check_consistency verify proofs by walking the bits of the node numbers.
 */
#include "tlog/merkle.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include <openssl/evp.h>

#include "ledger/evp_sha256.h"
#include "ledger/sha256.h"

namespace ledger::tlog {
namespace {

constexpr unsigned char kLeafPrefix = 0x00;
constexpr unsigned char kNodePrefix = 0x01;

// The largest power of two below n (n >= 2): where RFC 6962 splits a tree.
std::uint64_t split_point(std::uint64_t n) { return std::bit_floor(n - 1); }

Hash root_of(Hasher& hasher, std::span<const Hash> leaves) {
  if (leaves.empty()) return kEmptyTreeHash;
  if (leaves.size() == 1) return leaves[0];
  const std::size_t k = split_point(leaves.size());
  return hasher.node(root_of(hasher, leaves.first(k)), root_of(hasher, leaves.subspan(k)));
}

// The audit path of leaf `m` of the subtree [lo, hi), bottom up.
void audit_spans(std::uint64_t m, std::uint64_t lo, std::uint64_t hi, std::vector<LeafSpan>& out) {
  // A subtree of a single leaf has no sibling left to prove.
  if (hi - lo <= 1) return;
  const std::uint64_t k = split_point(hi - lo);
  // The sibling is pushed after the recursion returns, so the path comes out bottom up. For leaf 5
  // of 13 the spans are [4,5), [6,8), [0,4), [8,13).
  if (m < k) {
    audit_spans(m, lo, lo + k, out);
    out.push_back({lo + k, hi});
  } else {
    audit_spans(m - k, lo + k, hi, out);
    out.push_back({lo, lo + k});
  }
}

// SUBPROOF(m, D[lo:hi], complete) of RFC 6962, 2.1.2.
void subproof_spans(std::uint64_t m, std::uint64_t lo, std::uint64_t hi, bool complete,
                    std::vector<LeafSpan>& out) {
  const std::uint64_t n = hi - lo;
  // When the old size fills this whole subtree, its root is needed only if the verifier cannot
  // already know it. That root is known when the subtree is the leftmost part that makes up the
  // old tree itself. For old size 3 and new size 7 the spans are [2,3), [3,4), [0,2), [4,7).
  if (m == n) {
    if (!complete) out.push_back({lo, hi});
    return;
  }
  const std::uint64_t k = split_point(n);
  if (m <= k) {
    subproof_spans(m, lo, lo + k, complete, out);
    out.push_back({lo + k, hi});
  } else {
    subproof_spans(m - k, lo + k, hi, false, out);
    out.push_back({lo, lo + k});
  }
}

std::vector<Hash> roots_of(std::span<const Hash> leaves, const std::vector<LeafSpan>& spans) {
  Hasher hasher;
  std::vector<Hash> out;
  out.reserve(spans.size());
  for (const LeafSpan& s : spans) out.push_back(root_of(hasher, leaves.subspan(s.begin, s.end - s.begin)));
  return out;
}

}  // namespace

// The default takes the native path only where it is available.
Hasher::Hasher() : Hasher(sha256::native_available()) {}

Hasher::Hasher(bool native)
    : ctx_(sha256::new_evp_context()),
      leaf_(sha256::new_evp_context()),
      node_(sha256::new_evp_context()),
      plain_(sha256::new_evp_context()),
      native_(native && sha256::native_available()) {
  // The leaf and node contexts are set up once and fed their prefix byte, and plain_ takes no
  // prefix. Any failure throws HashingFault, so a Hasher that was built can always hash.
  const EVP_MD* md = sha256::evp_sha256();
  if (!ctx_ || !leaf_ || !node_ || !plain_ || md == nullptr ||
      EVP_DigestInit_ex2(leaf_.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(leaf_.get(), &kLeafPrefix, 1) != 1 ||
      EVP_DigestInit_ex2(node_.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(node_.get(), &kNodePrefix, 1) != 1 ||
      EVP_DigestInit_ex2(plain_.get(), md, nullptr) != 1) {
    throw HashingFault();
  }
}

Hash Hasher::finish(const Context& start, std::string_view a, std::string_view b) {
  // Each hash starts from a copy of a context that has taken its prefix
  // already: cheaper than initialising one (which frees and makes the
  // provider's state anew), and the prefix costs no update of its own.
  Hash out{};
  unsigned int length = 0;
  EVP_MD_CTX* ctx = ctx_.get();
  if (EVP_MD_CTX_copy_ex(ctx, start.get()) != 1 || EVP_DigestUpdate(ctx, a.data(), a.size()) != 1 ||
      (!b.empty() && EVP_DigestUpdate(ctx, b.data(), b.size()) != 1) ||
      EVP_DigestFinal_ex(ctx, out.data(), &length) != 1) {
    throw HashingFault();
  }
  return out;
}

Hash Hasher::leaf(std::string_view line) {
  // Without the native path, the leaf goes through EVP from the leaf context, which already holds
  // the prefix.
  if (!native_) return finish(leaf_, line);
  // The prefix and the line in one buffer, with room for the padding: the
  // processor's SHA instructions then hash it in place, without EVP's set-up.
  const std::size_t size = 1 + line.size();
  // The buffer only grows and is reused across calls, so hashing many lines does not allocate once
  // it is large enough.
  if (buffer_.size() < size + sha256::kPaddingRoom) buffer_.resize(size + sha256::kPaddingRoom);
  buffer_[0] = kLeafPrefix;
  std::memcpy(buffer_.data() + 1, line.data(), line.size());
  Hash out{};
  sha256::native_digest_padded(buffer_.data(), size, out.data());
  return out;
}

Hash Hasher::node(const Hash& left, const Hash& right) {
  // One update of both halves: each update through EVP pays its own dispatch.
  std::array<std::uint8_t, 1 + 64 + sha256::kPaddingRoom> both;
  both[0] = kNodePrefix;
  std::memcpy(both.data() + 1, left.data(), left.size());
  std::memcpy(both.data() + 1 + left.size(), right.data(), right.size());
  // The node context already holds the prefix, so only the 64 bytes of the two halves are passed
  // on.
  if (!native_) return finish(node_, {reinterpret_cast<const char*>(both.data() + 1), 64});
  Hash out{};
  sha256::native_digest_padded(both.data(), 1 + 64, out.data());
  return out;
}
// Plain hashes always go through EVP, whether or not the native path is on.
Hash Hasher::of(std::string_view bytes) { return finish(plain_, bytes); }

// Each call builds a new Hasher with its four contexts; for many hashes, a single Hasher that is
// kept is cheaper.
Hash leaf_hash(std::string_view line) { return Hasher().leaf(line); }
Hash node_hash(const Hash& left, const Hash& right) { return Hasher().node(left, right); }

// Unlike Hasher, this reports failure as a Result, and it also rejects a digest whose length is
// not 32 bytes.
Result<Hash> sha256_of(std::string_view bytes) {
  Hash out{};
  unsigned int length = 0;
  const EVP_MD* md = sha256::evp_sha256();
  if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, md, nullptr) != 1 ||
      length != out.size()) {
    return fail(Failure::internal(HashingFault().what()));
  }
  return out;
}

// A valid edge has sizes that are powers of two, strictly decreasing, which are the set bits of
// the tree's size. For example, {8,2,1} is the edge of size 11. An empty edge is valid.
bool is_tree_edge(std::span<const std::pair<std::uint64_t, Hash>> edge) {
  std::uint64_t previous = 0;
  for (const auto& [size, hash] : edge) {
    if (size == 0 || (size & (size - 1)) != 0) return false;
    if (previous != 0 && size >= previous) return false;
    previous = size;
  }
  return true;
}

// The stack starts as the edge and the size as the sum of its sizes, so leaves added next are
// numbered after the edge.
TreeBuilder::TreeBuilder(const TreeEdge& edge) : stack_(edge) {
  for (const auto& subtree : stack_) size_ += subtree.first;
}

Hasher& TreeBuilder::hasher() const {
  // The Hasher is made on first use, so builders that never hash do not create EVP contexts.
  // Because it is made lazily, the const root() can still hash.
  if (!hasher_) hasher_.emplace();
  return *hasher_;
}

void TreeBuilder::add_subtree(std::uint64_t size, const Hash& hash) {
  stack_.emplace_back(size, hash);
  size_ += size;
  // Merging works like a binary carry. A stack of sizes [4,2,1] plus a leaf becomes [4,2,2], then
  // [4,4], then [8].
  while (stack_.size() >= 2 && stack_[stack_.size() - 2].first == stack_.back().first) {
    auto right = stack_.back();
    stack_.pop_back();
    auto& left = stack_.back();
    left.second = hasher().node(left.second, right.second);
    left.first *= 2;
  }
  // The watched root is taken only when the size lands exactly on the watched size. A subtree that
  // carries the size past it records nothing, which is why runs are cut at the watched size.
  if (watch_ && size_ == *watch_) watched_ = root();
}

Hash TreeBuilder::root() const {
  if (stack_.empty()) return kEmptyTreeHash;
  Hash hash = stack_.back().second;
  // The fold goes right to left. For the stack [8,2,1] it gives node(A, node(B, C)), which matches
  // RFC 6962's split of 11 leaves at 8.
  for (std::size_t i = stack_.size() - 1; i-- > 0;) hash = hasher().node(stack_[i].second, hash);
  return hash;
}

void TreeBuilder::watch(std::uint64_t size) {
  watch_ = size;
  watched_.reset();
  // If the builder already stands at the size being watched, the root is recorded at once.
  if (size_ == size) watched_ = root();
}

void SubtreeRun::add_leaf(const Hash& leaf) {
  // next_ holds absolute leaf numbers, so the alignment test below works in tree positions.
  subtrees_.push_back({next_++, 1, leaf});
  // Two neighbours of one size make one subtree of twice the size when it
  // stands at a multiple of that size and does not straddle the cut.
  while (subtrees_.size() >= 2) {
    Subtree& left = subtrees_[subtrees_.size() - 2];
    const Subtree& right = subtrees_.back();
    const std::uint64_t size = 2 * left.size;
    // Take a run from leaf 3 to leaf 7 with no cut inside. It gives {3,1} and {4,4}: leaf 3 is odd
    // and stays alone, 4 and 5 merge, 6 and 7 merge, and then [4,6) and [6,8) merge at 4. With a
    // cut at 5, it gives {3,1}, {4,1}, {5,1}, {6,2}.
    if (right.size != left.size || left.first % size != 0 ||
        (left.first < cut_ && cut_ < left.first + size)) {
      break;
    }
    left.hash = hasher_.node(left.hash, right.hash);
    left.size = size;
    subtrees_.pop_back();
  }
}

std::vector<LeafSpan> inclusion_spans(std::uint64_t index, std::uint64_t size) {
  std::vector<LeafSpan> out;
  if (index < size) audit_spans(index, 0, size, out);
  return out;
}

std::vector<LeafSpan> consistency_spans(std::uint64_t old_size, std::uint64_t size) {
  std::vector<LeafSpan> out;
  if (old_size > 0 && old_size < size) subproof_spans(old_size, 0, size, true, out);
  return out;
}

SubtreeRoots::SubtreeRoots(std::vector<LeafSpan> spans)
    : spans_(std::move(spans)), by_begin_(spans_.size()), roots_(spans_.size()) {
  for (std::size_t k = 0; k < by_begin_.size(); ++k) by_begin_[k] = k;
  std::sort(by_begin_.begin(), by_begin_.end(),
            [this](std::size_t a, std::size_t b) { return spans_[a].begin < spans_[b].begin; });
}

void SubtreeRoots::add(std::uint64_t index, const Hash& leaf) {
  // Leaves after the last span are ignored.
  if (next_ == by_begin_.size()) return;
  const std::size_t k = by_begin_[next_];
  const LeafSpan& span = spans_[k];
  // Leaves before the current span's start are skipped. This needs leaves to come in increasing
  // order and spans to be disjoint.
  if (index < span.begin) return;
  current_.add_leaf(leaf);
  // The current span's root is stored once its last leaf arrives, and the next span then starts
  // with a fresh builder.
  if (index + 1 == span.end) {
    roots_[k] = current_.root();
    current_ = TreeBuilder();
    ++next_;
  }
}

std::vector<Hash> SubtreeRoots::roots() const {
  std::vector<Hash> out;
  out.reserve(roots_.size());
  // A span whose root is not known yet comes out as a value-initialised Hash; complete() tells
  // whether that can happen.
  for (const auto& root : roots_) out.push_back(root.value_or(Hash{}));
  return out;
}

bool SubtreeRoots::complete() const { return next_ == by_begin_.size(); }

Hash tree_root(std::span<const Hash> leaves) {
  Hasher hasher;
  return root_of(hasher, leaves);
}

std::vector<Hash> inclusion_proof(std::span<const Hash> leaves, std::uint64_t index) {
  return roots_of(leaves, inclusion_spans(index, leaves.size()));
}

std::vector<Hash> consistency_proof(std::span<const Hash> leaves, std::uint64_t old_size) {
  return roots_of(leaves, consistency_spans(old_size, leaves.size()));
}

namespace {

// After a hash with a left sibling, the proof checks of RFC 9162 (sections
// 2.1.3.2 and 2.1.4.2) shift both node numbers right until fn's lowest bit is
// set or fn is 0.
void climb_right_children(std::uint64_t& fn, std::uint64_t& sn) {
  // A right child's climb keeps shifting while fn is even and nonzero, so that whole levels where
  // the node is a right child are skipped.
  while ((fn & 1) == 0 && fn != 0) {
    fn >>= 1;
    sn >>= 1;
  }
}

}  // namespace

bool check_inclusion(std::uint64_t index, std::uint64_t size, const Hash& leaf,
                     std::span<const Hash> path, const Hash& root) {
  // The empty tree and any index past the end prove nothing.
  if (index >= size) return false;
  Hasher hasher;
  // fn is the leaf's node number and sn the last leaf's. A hash is the left sibling when fn is odd
  // or fn reaches the right edge (fn == sn).
  std::uint64_t fn = index;
  std::uint64_t sn = size - 1;
  Hash r = leaf;
  for (const Hash& p : path) {
    // A path longer than the tree is high fails here.
    if (sn == 0) return false;
    if ((fn & 1) != 0 || fn == sn) {
      r = hasher.node(p, r);
      climb_right_children(fn, sn);
    } else {
      r = hasher.node(r, p);
    }
    fn >>= 1;
    sn >>= 1;
  }
  // sn must reach 0, so a path that is too short also fails. For index 2 of size 3 with path
  // [h01]: fn == sn, so r = node(h01, h2), the climb takes fn and sn to 1, and the shift takes
  // both to 0.
  return sn == 0 && r == root;
}

bool check_consistency(std::uint64_t old_size, std::uint64_t new_size, const Hash& old_root,
                       const Hash& new_root, std::span<const Hash> proof) {
  // A tree of no leaves has exactly one root.
  if (old_size > new_size || (old_size == 0 && old_root != empty_tree_hash())) return false;
  // Equal sizes need no proof, only equal roots.
  if (old_size == new_size) return proof.empty() && old_root == new_root;
  // Every tree extends the empty one, so only an empty proof is accepted.
  if (old_size == 0) return proof.empty();
  if (proof.empty()) return false;
  std::vector<Hash> path;
  // When the old size is a power of two, the old tree is itself a subtree of the new one, and its
  // root is the first node of the path.
  if (std::has_single_bit(old_size)) path.push_back(old_root);
  path.insert(path.end(), proof.begin(), proof.end());
  Hasher hasher;
  std::uint64_t fn = old_size - 1;
  std::uint64_t sn = new_size - 1;
  // Levels where the old tree's last leaf is a right child are shared by both trees and are
  // skipped. For old size 3, fn=2 and nothing is skipped.
  while ((fn & 1) != 0) {
    fn >>= 1;
    sn >>= 1;
  }
  Hash fr = path[0];
  Hash sr = path[0];
  for (std::size_t i = 1; i < path.size(); ++i) {
    const Hash& c = path[i];
    if (sn == 0) return false;
    // This is the old 3 to new 7 trace with path [h2, h3, h01, h4567]. h3 is a right sibling, so
    // sr=node(h2,h3). h01 is a left sibling, so fr=node(h01,h2) and sr=node(h01,h23). h4567 is a
    // right sibling, so sr takes it. fr is then the old root, sr the new root, and sn ends at 0.
    if ((fn & 1) != 0 || fn == sn) {
      fr = hasher.node(c, fr);
      sr = hasher.node(c, sr);
      climb_right_children(fn, sn);
    } else {
      sr = hasher.node(sr, c);
    }
    fn >>= 1;
    sn >>= 1;
  }
  return fr == old_root && sr == new_root && sn == 0;
}

}  // namespace ledger::tlog
