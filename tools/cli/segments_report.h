// The reports of an audit of segments (audit/segments.h): those of one
// ledger, named after the segment their positions are in, with what says
// which segments were read as one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audit/checkpoint.h"
#include "audit/segments.h"
#include "cli/report.h"

namespace ledger::cli {

// The line(s) the text report adds after the audit's own: the segments read
// and, with entries not on the writer's line, the segment of the first; then,
// with every break, its section (all_breaks_text naming the segments).
std::string segments_text(std::span<const std::string> files, const audit::SegmentsAudit& result);

// audit_json of the segment the positions are in, with the members
// "segments" (the files in order) and "non_canonical_file"; with every
// break, "all_breaks" names the segments (all_breaks_json).
std::string segments_json(std::string_view command, std::span<const std::string> files,
                          const audit::SegmentsAudit& result,
                          const std::optional<audit::Checkpoint>& made = std::nullopt,
                          const std::optional<SinceCheckpoint>& since = std::nullopt,
                          const std::optional<SinceCheckpoint>& after = std::nullopt);

}  // namespace ledger::cli
