#include "audit/all_breaks.h"

#include <algorithm>
#include <utility>

#include "audit/parallel.h"
#include "audit/range_reader.h"
#include "audit/writer_line.h"
#include "ledger/chain.h"
#include "ledger/utf8.h"

namespace ledger::audit {

namespace {

// Ranges per thread, as the plain walk makes them (walk.cpp).
constexpr std::uint64_t kRangesPerJob = 8;

struct ResyncPlan {
  std::uint64_t start = 0;                    // a line start, or a raw offset when `align`
  std::uint64_t limit = RangeReader::kNoLimit;  // lines starting here or later: the next range's
  bool align = false;                         // move `start` to the next line start first
  const std::string* link = nullptr;  // the link into the range; null: checked at the seam
};

// The first entry that parsed in a range, for the check at its seam.
struct FirstEntry {
  std::uint64_t line = 0;  // counted from the range's start
  std::uint64_t offset = 0;
  std::uint64_t index = 0;
  std::string prev_hash;
  std::string signature;
};

// What a range found. Line numbers count from the range's start.
struct RangeBreaks {
  std::uint64_t lines = 0;
  std::optional<FirstEntry> first;
  std::optional<std::string> link_out;  // the link after the range; none when it parsed no entry
  std::uint64_t count = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(BreakKind::kCount_)> by_kind{};
  std::vector<Break> breaks;  // the first max_breaks of the range
  std::optional<Failure> failure;
};

Break entry_break(BreakKind kind, std::uint64_t line, std::uint64_t offset,
                  const EntryFields& entry) {
  Break b = Break::at(kind, line, offset);
  b.index = entry.index;
  b.prev_hash = entry.prev_hash;
  b.signature = entry.signature;
  return b;
}

// Walks the lines of one range, going on after every break.
class ResyncWalker {
 public:
  ResyncWalker(RangeReader& reader, const ResyncPlan& plan, const ResyncOptions& options,
               RangeBreaks& out)
      : reader_(reader), options_(options), out_(out), link_known_(plan.link != nullptr) {
    if (plan.link != nullptr) {
      check_.emplace(*plan.link);
    } else {
      check_.emplace(ChainCheck::UnknownLink{});
    }
  }

  void run() {
    while (next_line()) {
    }
    if (link_known_) out_.link_out.emplace(chain().link());
  }

 private:
  bool next_line() {
    auto status = reader_.next();
    if (!status) {
      out_.failure = std::move(status).error();
      return false;
    }
    if (*status == LineStatus::kEnd) return false;
    ++out_.lines;
    const std::string_view line = reader_.line();
    if (*status == LineStatus::kInvalidUtf8) {
      add(unparsed_line_break(reader_, out_.lines, BreakKind::kInvalidUtf8,
                              valid_utf8_prefix(line) + 1));
      return true;
    }
    auto verdict = chain().check(line);
    if (!verdict) {
      out_.failure = std::move(verdict).error();
      return false;
    }
    if (*verdict == LineVerdict::kBlank) return true;
    if (*verdict == LineVerdict::kNotEntry) {
      // The check's link stays the one the next entry must carry.
      Break b = unparsed_line_break(reader_, out_.lines, BreakKind::kNotEntry,
                                    chain().parse_failure().offset + 1);
      b.parse_error = chain().parse_failure().code;
      add(std::move(b));
      return true;
    }
    return judge_entry(*verdict, line);
  }

  bool judge_entry(LineVerdict verdict, std::string_view line) {
    note_first();
    link_known_ = true;
    if (verdict == LineVerdict::kLinkBroken) {
      Break b = parsed(BreakKind::kLinkBroken);
      b.expected = chain().link();
      add(std::move(b));
      // The entry starts a new run: judged again with its own prev_hash as the link.
      check_.emplace(ChainCheck::UnknownLink{});
      auto again = chain().check(line);
      if (!again) {
        out_.failure = std::move(again).error();
        return false;
      }
      verdict = *again;
    }
    if (verdict == LineVerdict::kBadTimestamp || verdict == LineVerdict::kContentAltered) {
      Break b = parsed(verdict == LineVerdict::kBadTimestamp ? BreakKind::kBadTimestamp
                                                             : BreakKind::kContentAltered);
      if (verdict == LineVerdict::kBadTimestamp) {
        b.timestamp = chain().entry().timestamp;
      } else {
        b.expected = chain().computed();
      }
      // The next entry links to this one's stored signature.
      const std::string signature = b.signature;
      add(std::move(b));
      check_.emplace(signature);
      return true;
    }
    if (!options_.strict) return true;
    const std::size_t column = writer_line_difference(line, chain().entry(), written_);
    if (column != 0) {
      Break b = parsed(BreakKind::kNonCanonical);
      b.column = column;
      add(std::move(b));
    }
    return true;
  }

  void note_first() {
    if (out_.first) return;
    const EntryFields& entry = chain().entry();
    out_.first = FirstEntry{out_.lines, reader_.line_offset(), entry.index,
                            std::string(entry.prev_hash), std::string(entry.signature)};
  }

  Break parsed(BreakKind kind) const {
    return entry_break(kind, out_.lines, reader_.line_offset(), chain().entry());
  }

  void add(Break b) {
    ++out_.count;
    ++out_.by_kind[static_cast<std::size_t>(b.kind)];
    if (out_.breaks.size() < options_.max_breaks) out_.breaks.push_back(std::move(b));
  }

  ChainCheck& chain() { return *check_; }
  const ChainCheck& chain() const { return *check_; }

  RangeReader& reader_;
  const ResyncOptions& options_;
  RangeBreaks& out_;
  // The chain rule from the last resynchronisation on (rebuilt, not
  // assigned: a check is not copied).
  std::optional<ChainCheck> check_;
  bool link_known_;
  std::string written_;  // scratch for the writer's line
};

RangeBreaks walk_resync_range(const platform::File& file, const ResyncPlan& plan,
                              const ResyncOptions& options) {
  RangeBreaks out;
  try {
    std::uint64_t start = plan.start;
    if (plan.align) {
      auto aligned = platform::line_start_at_or_after(file, start);
      if (!aligned) {
        out.failure = std::move(aligned).error();
        return out;
      }
      start = *aligned;
    }
    RangeReader reader(file, start, plan.limit, options.buffer_size, options.end, options.cancel);
    ResyncWalker(reader, plan, options, out).run();
  } catch (...) {
    // A range may run on a thread of its own: what it throws ends it as an internal fault.
    out.failure = current_fault();
  }
  return out;
}

std::vector<ResyncPlan> plan_ranges(std::uint64_t start, std::uint64_t end,
                                    const ResyncOptions& options, const std::string& link) {
  const std::uint64_t span = end > start ? end - start : 0;
  const std::uint64_t by_size =
      std::max<std::uint64_t>(1, span / std::max<std::uint64_t>(1, options.min_range_bytes));
  const unsigned jobs = std::max(1u, options.jobs);
  const std::uint64_t by_memory = std::max<std::uint64_t>(1, kMostBreaksKept / options.max_breaks);
  const auto count = static_cast<std::size_t>(
      std::min({jobs == 1 ? std::uint64_t{1} : jobs * kRangesPerJob, by_size, by_memory}));
  std::vector<ResyncPlan> plans(count);
  for (std::size_t k = 0; k < count; ++k) {
    plans[k] = ResyncPlan{.start = start + span * k / count,
                          .limit = k + 1 < count ? start + span * (k + 1) / count
                                                 : RangeReader::kNoLimit,
                          .align = k > 0,
                          .link = k == 0 ? &link : nullptr};
  }
  return plans;
}

// Adds one break to the summary, in file order.
void add_break(BreakSummary& summary, Break b, std::uint64_t max_breaks) {
  ++summary.count;
  ++summary.by_kind[static_cast<std::size_t>(b.kind)];
  if (summary.breaks.size() < max_breaks) summary.breaks.push_back(std::move(b));
}

// The seam between the ranges before and `range`: its first entry must carry `link`.
void check_seam(BreakSummary& summary, const RangeBreaks& range, const std::string& link,
                std::uint64_t base, std::uint64_t max_breaks) {
  if (!range.first || range.first->prev_hash == link) return;
  const FirstEntry& first = *range.first;
  Break b = Break::at(BreakKind::kLinkBroken, base + first.line, first.offset);
  b.index = first.index;
  b.prev_hash = first.prev_hash;
  b.signature = first.signature;
  b.expected = link;
  add_break(summary, std::move(b), max_breaks);
}

// Appends a walked range to the summary; false when the walk ends in it.
// A link broken at the seam is the first break of the range's first entry:
// it follows the range's breaks of the lines before that entry.
bool fold_range(BreakSummary& summary, RangeBreaks& range, std::string& link, bool at_seam,
                std::uint64_t max_breaks) {
  const std::uint64_t base = summary.last_line;
  const std::uint64_t seam_line = range.first ? range.first->line : 0;
  bool seam_checked = !at_seam;
  const auto list = [&](Break b) {
    if (summary.breaks.size() == max_breaks) return;
    b.line += base;
    summary.breaks.push_back(std::move(b));
  };
  // The range counted its breaks; they are listed here as far as the limit allows.
  const std::uint64_t count = range.count;
  const auto by_kind = range.by_kind;
  for (Break& b : range.breaks) {
    if (!seam_checked && b.line >= seam_line) {
      check_seam(summary, range, link, base, max_breaks);
      seam_checked = true;
    }
    list(std::move(b));
  }
  if (!seam_checked) check_seam(summary, range, link, base, max_breaks);
  summary.count += count;
  for (std::size_t k = 0; k < by_kind.size(); ++k) summary.by_kind[k] += by_kind[k];
  summary.last_line += range.lines;
  if (range.link_out) link = std::move(*range.link_out);
  return !range.failure;
}

// The lines that no listed break is on, from line 1 to `through`.
std::vector<LineRange> verified_lines(const std::vector<Break>& breaks, std::uint64_t through) {
  std::vector<LineRange> ranges;
  std::uint64_t next = 1;  // the first line not yet placed
  for (const Break& b : breaks) {
    if (!is_line_break(b) || b.line < next) continue;
    if (b.line > next) ranges.push_back({next, b.line - 1});
    next = b.line + 1;
  }
  if (next <= through) ranges.push_back({next, through});
  return ranges;
}

void set_verified(BreakSummary& summary, std::uint64_t lines_before) {
  summary.listed_all = summary.count == summary.breaks.size() && summary.error.empty();
  std::uint64_t through = summary.last_line;
  if (summary.count > summary.breaks.size()) {
    through = lines_before;
    for (const Break& b : summary.breaks) {
      if (is_line_break(b)) through = std::max(through, b.line);
    }
  }
  summary.verified = verified_lines(summary.breaks, through);
}

}  // namespace

bool is_line_break(const Break& b) {
  return b.kind != BreakKind::kTruncated && b.kind != BreakKind::kRolledBack &&
         b.kind != BreakKind::kRewritten && b.kind != BreakKind::kWrongHead;
}

ResyncOptions resync_options(const WalkOptions& walk, std::uint64_t max_breaks) {
  return ResyncOptions{.max_breaks = max_breaks,
                       .jobs = walk.jobs,
                       .buffer_size = walk.buffer_size,
                       .min_range_bytes = walk.min_range_bytes,
                       .end = walk.end,
                       .strict = walk.strict,
                       .cancel = walk.cancel};
}

Result<BreakSummary> find_all_breaks(const platform::File& file, const Chain& from,
                                     const std::optional<Break>& first,
                                     const ResyncOptions& given) {
  ResyncOptions options = given;
  options.max_breaks = std::clamp<std::uint64_t>(given.max_breaks, 1, kMostMaxBreaks);
  BreakSummary summary;
  if (first) add_break(summary, *first, options.max_breaks);
  summary.last_line = from.lines;
  auto size = platform::file_size(file);
  if (!size) {
    summary.error = size.error().message();
    set_verified(summary, from.lines);
    return summary;
  }
  std::string link = from.head;
  const std::vector<ResyncPlan> plans =
      plan_ranges(from.end, std::min(*size, options.end), options, link);
  std::vector<RangeBreaks> ranges(plans.size());
  // No task fails: a range keeps its fault as its outcome (walk_resync_range).
  static_cast<void>(run_tasks(plans.size(), options.jobs, [&](std::size_t k) {
    ranges[k] = walk_resync_range(file, plans[k], options);
  }));
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    if (fold_range(summary, ranges[k], link, k > 0, options.max_breaks)) continue;
    const Failure& failure = *ranges[k].failure;
    if (is_cancelled(failure)) return fail(failure);
    summary.error = failure.message();
    break;
  }
  set_verified(summary, from.lines);
  return summary;
}

}  // namespace ledger::audit
