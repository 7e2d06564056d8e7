// Every break of a rotated ledger: the walk of every break (all_breaks.h) run
// over the concatenation of the segments, from the first break the segments'
// walk found to the end of the last segment, its positions then named per
// segment.
//
// The walk reads one file, so the segments are copied into an unlinked
// temporary file (concatenate_segments): disk space for their total size;
// memory stays as the single file's walk of every break keeps it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "audit/all_breaks.h"
#include "audit/audit.h"
#include "audit/segments.h"

namespace ledger::audit {

// Every break, with line numbers and offsets within the segment each is in.
struct SegmentsBreaks {
  BreakSummary summary;  // `verified` split where a segment's lines end
  BreakSegments segments;

  bool operator==(const SegmentsBreaks&) const = default;
};

// The lines that start in one segment, numbered in the concatenation (both
// included); none when `first` > `last`. A line that a segment without a
// final line feed joins to the next one starts in the earlier segment.
struct SegmentLines {
  std::uint64_t first = 1;
  std::uint64_t last = 0;
};

// For `result`, a broken audit of `paths` with `options` (max_breaks set):
// every break, as FileAudit gives it for the concatenation of the segments
// given as one file. A segment after the break's that can no longer be
// opened or read ends the walk before it, as a read error ends one file's
// (BreakSummary::error, BreakSegments::unread). Fails when cancelled, or when
// the segments up to the break's cannot be copied.
Result<SegmentsBreaks> find_segments_breaks(std::span<const std::string> paths,
                                            const AuditOptions& options,
                                            const SegmentsAudit& result);

// The segments' lines in `whole`, from the bytes that end each segment.
Result<std::vector<SegmentLines>> segment_lines(const Concatenation& whole);

}  // namespace ledger::audit
