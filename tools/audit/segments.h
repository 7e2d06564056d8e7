// Auditing the segments of one ledger: the files a rotation left (oldest
// first), read as if they were one file, their concatenation.
//
// The verdict is the one on the concatenation: the chain runs on from each
// segment's last entry into the next one's first, and the Merkle tree and
// the entry count run on across them, so a checkpoint of segments A B is the
// checkpoint of `cat A B`. Only positions are per segment: a line number and
// an offset name a line of the segment they are in. A segment whose last line
// has no line feed continues, as in the concatenation, into the first line of
// the next one; that joined line is reported at the line where it starts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/ledger_input.h"

namespace ledger::audit {

// With AuditOptions::max_breaks, of a broken audit: the segment of each
// break Audit::all_breaks lists, of each of its verified ranges, and of its
// last line, whose positions are within those segments.
struct BreakSegments {
  std::vector<std::size_t> breaks;
  std::vector<std::size_t> verified;
  std::size_t last_line = 0;
  // The segment that could not be read again, with BreakSummary::error: the
  // walk ended before it.
  std::optional<std::size_t> unread;

  bool operator==(const BreakSegments&) const = default;
};

struct SegmentsAudit {
  // As audit_ledger gives it for the concatenation, but: line numbers and
  // line offsets (of the break, of the chain's last line and marks, of the
  // unfinished line) are within `segment`; `chain.end`, the marks' `end` and
  // `bytes` are offsets in the concatenation.
  Audit audit;
  // The segment of the break or error (for a checkpoint of another ledger,
  // that of the first entry), else the last one.
  std::size_t segment = 0;
  // The segment of the first entry counted in chain.non_canonical.
  std::size_t non_canonical_segment = 0;
  BreakSegments break_segments;
};

// Audits `paths` (at least one) as segments, with `options` but for
// `progress`, which it does not take, and `since`, which must be a note (as
// audit_ledger proves a note of one file: the tree of its size across the
// segments). `live` applies to the last segment. With `after`, the first
// segment holds what was kept after the anchor: the walk goes on from the
// anchor's chain head and tree edge, as audit_ledger's of their concatenation.
// With `max_breaks`, a broken audit lists every break as that of the
// concatenation does (segments_all_breaks.h), positions per segment.
// walk.last_line and the line of the marks walk.on_entry gets are line
// numbers of the concatenation (the other positions there are the segment's).
SegmentsAudit audit_segments(std::span<const std::string> paths, const AuditOptions& options);

// The segments copied, one after the other, into one unlinked temporary file,
// for a reader that takes one file (proofs): disk space for their total size.
struct Concatenation {
  platform::File file;
  std::vector<std::uint64_t> starts;       // each segment's offset in it
  std::vector<std::uint64_t> lines_before;  // the line feeds before each segment
};

struct SegmentFailure {
  InputFailure failure;
  std::size_t segment = 0;
};

std::expected<Concatenation, SegmentFailure> concatenate_segments(std::span<const std::string> paths);

// A line of the concatenation as a line of the segment it starts in.
struct SegmentPosition {
  std::size_t segment = 0;
  std::uint64_t line = 0;
  std::uint64_t offset = 0;
};
SegmentPosition segment_position(const Concatenation& whole, std::uint64_t line,
                                 std::uint64_t offset);

}  // namespace ledger::audit
