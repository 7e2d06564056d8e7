// Every break of a ledger, not only the first: a walk that goes on after each
// break, resynchronising, and counts every break by class.
//
// Resynchronising, line by line:
//   - after a break of an entry that parsed (link broken, bad timestamp,
//     content altered, and with `strict` not the writer's line) the next entry
//     must link to that entry's stored signature. A link-broken entry starts a
//     new run: it is judged again with its own prev_hash as the link, so one
//     line can break twice (link broken, then content altered);
//   - after a line that is not an entry, or not valid UTF-8, the link expected
//     stays what it was;
//   - a torn tail is the file's last line anyway.
//
// The walk starts where the plain walk found its first break (the chain there
// is known), so together they read every line once. It runs in ranges on
// several threads: each range walks with the link into it unknown and
// records its first entry's prev_hash; the seams are checked in file order
// afterwards. The result is the same for every number of ranges.
//
// Memory: at most `max_breaks` breaks are kept (by each range, and in all),
// beside fixed counters; the counts stay exact past the limit.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/walk.h"
#include "ledger/failure.h"
#include "ledger/platform.h"

namespace ledger::audit {

inline constexpr std::uint64_t kDefaultMaxBreaks = 100;
inline constexpr std::uint64_t kMostMaxBreaks = 100'000;
// The breaks the ranges of one walk may keep in all while they run: fewer
// ranges are walked when each must keep more, so that memory stays within
// this many breaks (a few hundred bytes each) whatever the jobs and the limit.
inline constexpr std::uint64_t kMostBreaksKept = 100'000;

// A run of lines (1-based, both included).
struct LineRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  bool operator==(const LineRange&) const = default;
};

struct BreakSummary {
  std::uint64_t count = 0;  // every break found, listed or not
  std::array<std::uint64_t, static_cast<std::size_t>(BreakKind::kCount_)> by_kind{};
  std::vector<Break> breaks;  // the first `max_breaks`, in file order
  // Whether `breaks` holds every break: false past the limit, and when the
  // walk stopped at a read error (`error`).
  bool listed_all = true;
  std::uint64_t last_line = 0;  // the number of the last line walked
  // The lines no listed break is on, from line 1 up to the last line walked,
  // or, when not every break is listed, up to the last listed break's line.
  std::vector<LineRange> verified;
  std::string error;  // why the walk stopped before the file's end, if it did

  bool operator==(const BreakSummary&) const = default;
};

struct ResyncOptions {
  std::uint64_t max_breaks = kDefaultMaxBreaks;  // at least 1
  unsigned jobs = 1;
  std::size_t buffer_size = RangeReader::kDefaultBufferSize;
  std::uint64_t min_range_bytes = 4 << 20;
  std::uint64_t end = RangeReader::kNoLimit;  // no byte here or later is read
  bool strict = false;
  const std::atomic<bool>* cancel = nullptr;
};

// Whether a break is of a line the walk judged (not a checkpoint's own check).
bool is_line_break(const Break& b);

// The options of a resynchronising walk that walks as `walk` does.
ResyncOptions resync_options(const WalkOptions& walk, std::uint64_t max_breaks);

// Walks `file` from `from.end` (a line start, line numbers continuing from
// `from.lines`, the first entry due to carry `from.head`) to its end in
// resync mode, listing `first` (a break that is not at a line: a checkpoint's
// own) before the breaks of the lines. Fails only when cancelled; a read
// error ends the walk and is noted in the summary. `max_breaks` is taken
// from 1 to kMostMaxBreaks.
Result<BreakSummary> find_all_breaks(const platform::File& file, const Chain& from,
                                     const std::optional<Break>& first,
                                     const ResyncOptions& options);

}  // namespace ledger::audit
