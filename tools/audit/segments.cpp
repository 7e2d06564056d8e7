#include "audit/segments.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "audit/diagnose.h"
#include "audit/ledger_input.h"
#include "audit/segments_all_breaks.h"
#include "tlog/encoding.h"

namespace ledger::audit {
namespace {

// The last line of a segment that no line feed ended: in the concatenation
// it goes on into the next segment, up to the first line feed there. Its
// bytes so far are kept in a temporary file, which is walked as one line.
struct OpenLine {
  std::size_t segment = 0;     // the segment it starts in
  std::uint64_t line = 0;      // its line number there
  std::uint64_t offset = 0;    // where it starts there
  std::uint64_t global = 0;    // where it starts in the concatenation
  std::uint64_t lines_before = 0;  // the line feeds before its segment
  platform::File bytes;        // its bytes so far
};

// What walk_piece walks: [start, end) of a file holding a piece of a segment.
struct Piece {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t lines = 0;         // the segment's lines before `start`
  std::uint64_t base = 0;          // where the file's offset 0 is in the segment
  std::uint64_t global = 0;        // and in the concatenation
  std::uint64_t lines_before = 0;  // the line feeds before the segment
};

// WalkOptions::last_line when no last line is set.
constexpr std::uint64_t kNoLastLine = std::numeric_limits<std::uint64_t>::max();

// Copies bytes [start, end) of `from` to the end of `to`; the line feeds among them.
Result<std::uint64_t> copy_range(const platform::File& from, std::uint64_t start,
                                 std::uint64_t end, const platform::File& to) {
  std::uint64_t line_feeds = 0;
  std::array<char, 1 << 16> buffer{};
  for (std::uint64_t at = start; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
    if (auto read = platform::read_exactly(from, at, buffer.data(), want); !read) {
      return fail(std::move(read).error());
    }
    std::size_t written = 0;
    if (auto wrote = platform::write_all(to, {buffer.data(), want}, written); !wrote) {
      return fail(std::move(wrote).error());
    }
    line_feeds += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + want, '\n'));
    at += want;
  }
  return line_feeds;
}

// Where the lines of [start, end) of a segment that end in it end: past its
// last line feed, when a line without one goes on into the next segment.
Result<std::uint64_t> end_of_own_lines(const platform::File& file, std::uint64_t start,
                                       std::uint64_t end) {
  if (end <= start) return end;
  auto ended = platform::line_ends_at(file, end);
  if (!ended) return fail(std::move(ended).error());
  if (*ended) return end;
  auto line_start = platform::line_start_before(file, end);
  if (!line_start) return fail(std::move(line_start).error());
  return std::max(*line_start, start);
}

// A mark the walk made in a file whose offset 0 is `base` bytes into the
// segment and `global` bytes into the concatenation.
void shift_mark(std::optional<EntryMark>& mark, std::uint64_t base, std::uint64_t global) {
  if (!mark) return;
  mark->offset += base;
  mark->end += global;
}

class SegmentsWalk {
 public:
  SegmentsWalk(std::span<const std::string> paths, const AuditOptions& options)
      : paths_(paths), options_(options) {
    if (options.after) {
      chain_ = chain_after(*options.after);
      edge_ = options.after->edge;
    }
  }

  SegmentsAudit run();

 private:
  // A segment opened (decompressed, when it is gzip), its size, and where
  // its walk ends: at its size, or live just past its last line feed.
  struct OpenSegment {
    platform::File file;
    std::uint64_t size = 0;
    std::uint64_t end = 0;
  };

  bool last(std::size_t k) const { return k + 1 == paths_.size(); }
  std::optional<OpenSegment> open_segment(std::size_t k);
  // Each returns false when the audit ends there.
  bool audit_segment(std::size_t k);
  // Where the segment's own lines start, past the end of the open line; 0
  // while the open line takes the whole segment; nullopt when the audit ends.
  std::optional<std::uint64_t> continue_open_line(std::size_t k, const platform::File& file,
                                                  std::uint64_t end);
  bool walk_open_line();
  bool walk_piece(const platform::File& file, const Piece& piece);
  const tlog::TreeNote* since_note() const {
    return options_.since && options_.since->note ? &*options_.since->note : nullptr;
  }
  // Keeps the root and the head at the note's size once a piece reached it.
  bool watch_note(const platform::File& file, const WalkOutcome& out);
  // Compares them with the note; false when the audit ends in what differs.
  bool matches_note();
  void set_error(ErrorKind kind, Failure failure);
  // The chain the hints of a break read the index due from: after an anchor
  // of n entries, before any entry passed, an entry of index n is due.
  Chain chain_for_hints() const;
  // The audit ends in `failure` (a read error, or an internal fault).
  bool failed(const Failure& failure);
  std::nullopt_t ended_by(const Failure& failure) {
    failed(failure);
    return std::nullopt;
  }

  std::span<const std::string> paths_;
  const AuditOptions& options_;
  SegmentsAudit result_;
  Chain chain_;
  tlog::TreeEdge edge_;
  std::uint64_t global_ = 0;  // where the current segment starts in the concatenation
  std::uint64_t lines_before_ = 0;  // the line feeds before the current segment
  bool stopped_ = false;  // the walk reached options.walk.last_line, or on_entry ended it
  std::optional<OpenLine> open_line_;
  // With a --since note: the tree's root at the note's size and the chain
  // head after that many entry lines, once the walk got there.
  std::optional<tlog::Hash> watched_root_;
  std::string watched_head_;
  std::size_t first_segment_ = 0;  // the segment of the first entry
};

void SegmentsWalk::set_error(ErrorKind kind, Failure failure) {
  result_.audit.outcome = Outcome::kError;
  result_.audit.error = std::move(failure);
  result_.audit.error_kind = kind;
}

Chain SegmentsWalk::chain_for_hints() const {
  Chain chain = chain_;
  if (options_.after && options_.after->size() > 0 && !chain.last) {
    chain.last = EntryMark{.index = options_.after->size() - 1};
  }
  return chain;
}

bool SegmentsWalk::failed(const Failure& failure) {
  set_error(failure.kind() == FailureKind::kIo ? ErrorKind::kCannotRead : ErrorKind::kInternal,
            failure);
  return false;
}

// Walks a piece of the current segment (or the open line's file), continuing
// the chain and the tree. on_entry and last_line count the lines of the
// concatenation.
bool SegmentsWalk::walk_piece(const platform::File& file, const Piece& piece) {
  const std::uint64_t last_line = options_.walk.last_line;
  if (last_line != kNoLastLine && piece.lines_before + piece.lines >= last_line) {
    stopped_ = true;
    return true;
  }
  const std::uint64_t start = piece.start;
  const std::uint64_t end = piece.end;
  const std::uint64_t base = piece.base;
  const std::uint64_t global = piece.global;
  WalkOptions walk = options_.walk;
  walk.end = end;
  walk.tree = options_.tree || since_note() != nullptr;
  walk.tree_base = edge_;
  if (since_note() != nullptr) walk.tree_watch = since_note()->size;
  if (last_line != kNoLastLine) walk.last_line = last_line - piece.lines_before;
  if (options_.walk.on_entry) {
    walk.on_entry = [this, &piece](const EntryMark& mark, const EntryFields& entry,
                                   std::string_view text) {
      EntryMark whole = mark;
      whole.line += piece.lines_before;
      if (options_.walk.on_entry(whole, entry, text)) return true;
      stopped_ = true;
      return false;
    };
  }
  Chain chain = chain_;
  chain.lines = piece.lines;
  chain.end = start;
  const std::uint64_t entries_before = chain.entries;
  const std::uint64_t non_canonical_before = chain.non_canonical;
  WalkControl control;
  WalkOutcome out = walk_file(file, std::move(chain), walk, control);
  Chain& walked = out.chain;
  const std::uint64_t added = walked.entries - entries_before;
  if (added >= 1) shift_mark(walked.last, base, global);
  if (added >= 2) shift_mark(walked.before_last, base, global);
  if (non_canonical_before == 0 && walked.non_canonical > 0) {
    result_.non_canonical_segment = result_.segment;
  }
  if (entries_before == 0 && added > 0) first_segment_ = result_.segment;
  if (walk.tree) edge_ = out.tree.edge();
  if (!watch_note(file, out)) return false;
  const std::uint64_t walked_end = walked.end;
  chain_ = std::move(walked);
  chain_.end = global + walked_end;
  if (last_line != kNoLastLine && piece.lines_before + chain_.lines >= last_line) stopped_ = true;
  if (out.failure) return failed(*out.failure);
  if (!out.break_found) return true;
  Break found = std::move(*out.break_found);
  auto hints = diagnose(file, found, chain_for_hints(), LinePosition{}, end, walk.cancel);
  if (!hints && is_cancelled(hints.error())) return failed(hints.error());
  if (hints) {
    result_.audit.hints = std::move(*hints);
  } else {
    result_.audit.diagnosis_error = hints.error().message();
  }
  found.offset += base;
  result_.audit.outcome = Outcome::kBroken;
  result_.audit.break_found = std::move(found);
  return false;
}

// The open line is complete (or the last line of all): walk it, as a line
// of the segment it starts in.
bool SegmentsWalk::walk_open_line() {
  OpenLine line = std::move(*open_line_);
  open_line_.reset();
  result_.segment = line.segment;
  auto size = platform::file_size(line.bytes);
  if (!size) return failed(size.error());
  return walk_piece(line.bytes, Piece{.start = 0,
                                      .end = *size,
                                      .lines = line.line - 1,
                                      .base = line.offset,
                                      .global = line.global,
                                      .lines_before = line.lines_before});
}

// Adds the bytes of segment `k` up to its first line feed to the open line,
// and walks it when a line feed ends it; `start` is then where the segment's
// own lines start.
std::optional<std::uint64_t> SegmentsWalk::continue_open_line(std::size_t k,
                                                              const platform::File& file,
                                                              std::uint64_t end) {
  if (end == 0) return 0;
  auto after = platform::line_start_at_or_after(file, 1);
  if (!after) return ended_by(after.error());
  auto ended = platform::line_ends_at(file, *after);
  if (!ended) return ended_by(ended.error());
  const std::uint64_t taken = std::min(*after, end);
  if (auto copied = copy_range(file, 0, taken, open_line_->bytes); !copied) {
    return ended_by(copied.error());
  }
  if (!*ended || taken < *after) return 0;  // no line feed in the segment: it goes on
  if (!walk_open_line() || stopped_) return std::nullopt;
  result_.segment = k;
  return taken;
}

std::optional<SegmentsWalk::OpenSegment> SegmentsWalk::open_segment(std::size_t k) {
  auto input = open_ledger_input(paths_[k]);
  if (!input) {
    InputFailure failure = std::move(input).error();
    set_error(failure.opened ? ErrorKind::kCannotRead : ErrorKind::kCannotOpen,
              std::move(failure.failure));
    return std::nullopt;
  }
  if (options_.live && input->form != InputForm::kFile) {
    set_error(ErrorKind::kCannotOpen, Failure::invalid_argument(std::string(kLiveReadsFiles)));
    return std::nullopt;
  }
  auto size = platform::file_size(input->file);
  if (!size) return ended_by(size.error());
  OpenSegment segment{std::move(input->file), *size, *size};
  if (options_.live && last(k)) {
    auto line_end = platform::line_start_before(segment.file, *size);
    if (!line_end) return ended_by(line_end.error());
    segment.end = *line_end;
  }
  return segment;
}

bool SegmentsWalk::audit_segment(std::size_t k) {
  result_.segment = k;
  std::optional<OpenSegment> opened = open_segment(k);
  if (!opened) return false;
  const platform::File& file = opened->file;
  const std::uint64_t size = opened->size;
  const std::uint64_t end = opened->end;
  const bool live = end < size;  // live, with bytes after the last line feed
  std::uint64_t start = 0;
  std::uint64_t lines = 0;
  if (open_line_) {
    const std::optional<std::uint64_t> own_start = continue_open_line(k, file, end);
    if (!own_start) return false;
    start = *own_start;
    if (open_line_) {
      global_ += size;
      return true;
    }
    lines = start > 0 ? 1 : 0;
  }
  // A last line without a line feed goes on into the next segment.
  auto own = last(k) ? Result<std::uint64_t>(end) : end_of_own_lines(file, start, end);
  if (!own) return failed(own.error());
  const std::uint64_t own_end = *own;
  if (!walk_piece(file, Piece{.start = start,
                              .end = own_end,
                              .lines = lines,
                              .base = 0,
                              .global = global_,
                              .lines_before = lines_before_})) {
    return false;
  }
  if (stopped_) return false;
  // Every line of the segment up to own_end ended with a line feed.
  const std::uint64_t segment_lines = chain_.lines;
  if (own_end < end) {
    auto temporary = platform::create_unlinked_temporary();
    if (!temporary) return failed(temporary.error());
    open_line_ = OpenLine{k, segment_lines + 1, own_end, global_ + own_end, lines_before_,
                          std::move(*temporary)};
    if (auto copied = copy_range(file, own_end, end, open_line_->bytes); !copied) {
      return failed(copied.error());
    }
  }
  if (live) {
    result_.audit.unfinished = Unfinished{segment_lines + 1, end, size - end};
  }
  global_ += size;
  lines_before_ += segment_lines;
  return true;
}

SegmentsAudit SegmentsWalk::run() {
  // A --since note must be one the segments kept after the anchor can be checked against.
  if (options_.after && options_.since) {
    if (auto checked = check_after_anchor(*options_.since, *options_.after, "the since checkpoint");
        !checked) {
      set_error(ErrorKind::kBadCheckpoint, std::move(checked).error());
      return std::move(result_);
    }
  }
  result_.audit.after = options_.after;
  bool going = true;
  for (std::size_t k = 0; going && k < paths_.size(); ++k) going = audit_segment(k);
  // The last line of all, without a line feed, started in an earlier segment:
  // live, it is left unread as any line after the last line feed.
  if (going && open_line_ && !stopped_) {
    if (options_.live) {
      result_.segment = open_line_->segment;
      result_.audit.unfinished =
          Unfinished{open_line_->line, open_line_->offset, global_ - open_line_->global};
    } else {
      walk_open_line();
    }
  }
  Audit& audit = result_.audit;
  audit.chain = chain_;
  audit.bytes = global_;
  if (since_note() != nullptr && !matches_note()) return std::move(result_);
  if (!audit.error && !audit.break_found) audit.outcome = Outcome::kIntact;
  if ((options_.tree || since_note() != nullptr) && audit.outcome != Outcome::kError) {
    const tlog::TreeBuilder tree(edge_);
    audit.tree_size = tree.size();
    audit.tree_root = tree.root();
    audit.tree_edge = edge_;
  }
  return std::move(result_);
}

bool SegmentsWalk::watch_note(const platform::File& file, const WalkOutcome& out) {
  const tlog::TreeNote* note = since_note();
  if (note == nullptr || watched_root_ || !out.tree.watched_root()) return true;
  watched_root_ = *out.tree.watched_root();
  // A note of no entries, or of the anchor's size, was reached before any
  // line: its head is the one the chain started from.
  const bool of_anchor = options_.after && note->size == options_.after->size();
  if (note->size == 0 || (of_anchor && !out.watched_offset)) {
    watched_head_ = chain_.head;
    return true;
  }
  if (!out.watched_offset) return failed(Failure::internal("the note's size was reached before the walk"));
  auto line = check_line(file, *out.watched_offset);
  if (!line) return failed(line.error());
  watched_head_ = std::move(line->entry.signature);
  return true;
}

// As a single file's audit compares its walk with the note: another first
// entry is another ledger; a tree of the note's size with another root is
// `rewritten`, another head `wrong-chain-head`; fewer entry lines than the
// note's size, with no break or error before, `truncated`.
bool SegmentsWalk::matches_note() {
  const Checkpoint& checkpoint = *options_.since;
  const tlog::TreeNote& note = *checkpoint.note;
  Audit& audit = result_.audit;
  const auto breaks = [&](Break found) {
    audit.outcome = Outcome::kBroken;
    audit.break_found = std::move(found);
    audit.hints.clear();
    audit.diagnosis_error.clear();
    audit.error.reset();
    return false;
  };
  // After an anchor the first entry is not the ledger's: the origins were
  // compared instead (check_after_anchor).
  if (!options_.after && !checkpoint.first.empty() && !chain_.first.empty() &&
      chain_.first != checkpoint.first) {
    audit.break_found.reset();
    audit.hints.clear();
    set_error(ErrorKind::kOtherLedger,
              Failure::invalid_argument("the checkpoint is of another ledger: its first entry has "
                                        "signature " + checkpoint.first +
                                        ", this file's first entry " + chain_.first));
    audit.other_first = chain_.first;
    result_.segment = first_segment_;
    return false;
  }
  if (watched_root_) {
    Break found = Break::at(BreakKind::kRewritten, 0, 0);
    found.covered = note.size;
    if (*watched_root_ != note.root) {
      found.expected = tlog::base64_encode(note.root);
      found.signature = tlog::base64_encode(*watched_root_);
      return breaks(std::move(found));
    }
    if (checkpoint.head.empty() || watched_head_ == checkpoint.head) return true;
    found.kind = BreakKind::kWrongHead;
    found.expected = checkpoint.head;
    found.signature = watched_head_;
    return breaks(std::move(found));
  }
  if (audit.break_found || audit.error) return true;
  Break found = Break::at(BreakKind::kTruncated, 0, tlog::TreeBuilder(edge_).size());
  found.covered = note.size;
  found.tree = true;
  return breaks(std::move(found));
}

}  // namespace

SegmentsAudit audit_segments(std::span<const std::string> paths, const AuditOptions& options) {
  SegmentsAudit result = SegmentsWalk(paths, options).run();
  if (!options.max_breaks || result.audit.outcome != Outcome::kBroken) return result;
  auto every = find_segments_breaks(paths, options, result);
  if (!every) {
    Failure failure = std::move(every).error();
    const ErrorKind kind =
        failure.kind() == FailureKind::kIo ? ErrorKind::kCannotRead : ErrorKind::kInternal;
    result.audit.outcome = Outcome::kError;
    result.audit.error = std::move(failure);
    result.audit.error_kind = kind;
    return result;
  }
  result.audit.all_breaks = std::move(every->summary);
  result.break_segments = std::move(every->segments);
  return result;
}

std::expected<Concatenation, SegmentFailure> concatenate_segments(
    std::span<const std::string> paths) {
  auto temporary = platform::create_unlinked_temporary();
  if (!temporary) return std::unexpected(SegmentFailure{{std::move(temporary).error(), true}, 0});
  Concatenation whole{std::move(*temporary), {}, {}};
  std::uint64_t bytes = 0;
  std::uint64_t line_feeds = 0;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    auto input = open_ledger_input(paths[k]);
    if (!input) return std::unexpected(SegmentFailure{std::move(input).error(), k});
    auto size = platform::file_size(input->file);
    if (!size) return std::unexpected(SegmentFailure{{std::move(size).error(), true}, k});
    auto copied = copy_range(input->file, 0, *size, whole.file);
    if (!copied) return std::unexpected(SegmentFailure{{std::move(copied).error(), true}, k});
    whole.starts.push_back(bytes);
    whole.lines_before.push_back(line_feeds);
    bytes += *size;
    line_feeds += *copied;
  }
  return whole;
}

SegmentPosition segment_position(const Concatenation& whole, std::uint64_t line,
                                 std::uint64_t offset) {
  // The last segment that starts at or before the line and holds bytes.
  std::size_t k = 0;
  for (std::size_t j = 0; j < whole.starts.size(); ++j) {
    const bool holds = j + 1 == whole.starts.size() || whole.starts[j + 1] > whole.starts[j];
    if (whole.starts[j] <= offset && holds) k = j;
  }
  return {k, line - whole.lines_before[k], offset - whole.starts[k]};
}

}  // namespace ledger::audit
