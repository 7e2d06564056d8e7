#include "audit/segments_all_breaks.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace ledger::audit {
namespace {

// Where the walk of every break ends in `whole`: its end, or live just past
// its last line feed, as the segments' walk leaves what follows unread.
Result<std::uint64_t> walk_end(const Concatenation& whole, bool live) {
  auto size = platform::file_size(whole.file);
  if (!size) return fail(std::move(size).error());
  if (!live) return *size;
  return platform::line_start_before(whole.file, *size);
}

// The chain before the first break, as a walk of the concatenation has it:
// the segments' walk counts its lines within the break's segment (its end is
// an offset of the concatenation already).
Chain chain_in_whole(const Concatenation& whole, const SegmentsAudit& result) {
  Chain chain = result.audit.chain;
  chain.lines += whole.lines_before[result.segment];
  return chain;
}

// The segment line `line` of the concatenation starts in.
std::size_t segment_of_line(const std::vector<SegmentLines>& lines, std::uint64_t line) {
  std::size_t found = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].first <= lines[k].last && lines[k].first <= line) found = k;
  }
  return found;
}

// Runs of lines, each within one segment, and the segment of each.
struct SplitRanges {
  std::vector<LineRange> ranges;
  std::vector<std::size_t> segments;
};

// The ranges of `whole`'s line numbers, split where a segment's lines end
// and numbered within it.
SplitRanges split_verified(const Concatenation& whole, const std::vector<SegmentLines>& lines,
                           const std::vector<LineRange>& verified) {
  SplitRanges split;
  for (const LineRange& range : verified) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::uint64_t first = std::max(range.first, lines[k].first);
      const std::uint64_t last = std::min(range.last, lines[k].last);
      if (first > last) continue;
      split.ranges.push_back({first - whole.lines_before[k], last - whole.lines_before[k]});
      split.segments.push_back(k);
    }
  }
  return split;
}

SegmentsBreaks in_segments(const Concatenation& whole, const std::vector<SegmentLines>& lines,
                           BreakSummary summary, std::size_t checkpoint_segment) {
  SegmentsBreaks breaks;
  for (Break& b : summary.breaks) {
    if (!is_line_break(b)) {
      // A checkpoint's own check: reported with the segment the audit names.
      breaks.segments.breaks.push_back(checkpoint_segment);
      continue;
    }
    const SegmentPosition position = segment_position(whole, b.line, b.offset);
    b.line = position.line;
    b.offset = position.offset;
    breaks.segments.breaks.push_back(position.segment);
  }
  breaks.segments.last_line = segment_of_line(lines, summary.last_line);
  summary.last_line -= whole.lines_before[breaks.segments.last_line];
  SplitRanges split = split_verified(whole, lines, summary.verified);
  summary.verified = std::move(split.ranges);
  breaks.segments.verified = std::move(split.segments);
  breaks.summary = std::move(summary);
  return breaks;
}

}  // namespace

Result<std::vector<SegmentLines>> segment_lines(const Concatenation& whole) {
  auto size = platform::file_size(whole.file);
  if (!size) return fail(std::move(size).error());
  const std::size_t count = whole.starts.size();
  std::vector<SegmentLines> lines(count);
  bool at_line_start = true;  // whether the next segment's first byte starts a line
  for (std::size_t k = 0; k < count; ++k) {
    const bool last = k + 1 == count;
    const std::uint64_t start = whole.starts[k];
    const std::uint64_t end = last ? *size : whole.starts[k + 1];
    if (end == start) continue;
    char last_byte = 0;
    if (auto read = platform::read_exactly(whole.file, end - 1, &last_byte, 1); !read) {
      return fail(std::move(read).error());
    }
    lines[k].first = whole.lines_before[k] + (at_line_start ? 1 : 2);
    at_line_start = last_byte == '\n';
    // The line the segment's last byte is on starts in it when it is not
    // the one that came in from before; the last segment holds every line on.
    lines[k].last = last ? std::numeric_limits<std::uint64_t>::max()
                         : whole.lines_before[k + 1] + (at_line_start ? 0 : 1);
  }
  return lines;
}

Result<SegmentsBreaks> find_segments_breaks(std::span<const std::string> paths,
                                            const AuditOptions& options,
                                            const SegmentsAudit& result) {
  auto whole = concatenate_segments(paths);
  std::optional<SegmentFailure> unread;
  if (!whole && whole.error().segment > result.segment) {
    // The walk ends before that segment: the ones before it are walked.
    unread = std::move(whole.error());
    whole = concatenate_segments(paths.first(unread->segment));
  }
  if (!whole) return fail(std::move(whole.error().failure.failure));
  auto lines = segment_lines(*whole);
  if (!lines) return fail(std::move(lines).error());
  auto end = walk_end(*whole, options.live);
  if (!end) return fail(std::move(end).error());
  ResyncOptions resync = resync_options(options.walk, *options.max_breaks);
  resync.end = *end;
  const Break& found = *result.audit.break_found;
  std::optional<Break> first;
  if (!is_line_break(found)) first = found;
  auto summary = find_all_breaks(whole->file, chain_in_whole(*whole, result), first, resync);
  if (!summary) return fail(std::move(summary).error());
  if (unread && summary->error.empty()) {
    summary->error = unread->failure.failure.message();
    summary->listed_all = false;
  }
  SegmentsBreaks breaks = in_segments(*whole, *lines, std::move(*summary), result.segment);
  if (unread) breaks.segments.unread = unread->segment;
  return breaks;
}

}  // namespace ledger::audit
