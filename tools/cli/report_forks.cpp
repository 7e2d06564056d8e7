// The parts of the reports on a ledger judged as a tree of chains (--forks).
#include "cli/report_parts.h"
#include "tlog/json.h"

namespace ledger::cli {

using audit::Branch;
using audit::Branches;
using tlog::JsonWriter;
using tlog::display;

namespace {

std::string number(std::uint64_t n) { return std::to_string(n); }

// Picks the singular only when n is exactly 1, so 0 reads as plural: plural(3, "entry", "entries")
// gives "3 entries" and plural(0, ...) gives "0 entries".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return number(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

// A single branch is an ordinary chain, so only two or more branches count as forked; an absent
// branches record also gives false.
bool forked(const audit::Audit& audit) { return audit.branches && audit.branches->count > 1; }

// With three branches this gives "intact as a tree of 3 branches (--forks)".
std::string forks_intact_title(const Branches& branches) {
  return "intact as a tree of " + plural(branches.count, "branch", "branches") + " (--forks)";
}

// Every line starts with two spaces and ends in a line feed, so it sits among the indented detail
// lines under the report's first line.
std::string forks_text(const Branches& branches) {
  std::string out = "  not one chain: verify_integrity() calls it broken at line " +
                    number(branches.first_fork_line) + ", the first fork\n";
  for (const Branch& branch : branches.listed) {
    out += "  branch: head on line " + number(branch.line) + " (index " + number(branch.index) +
           ") " + display(branch.signature) + ", " + plural(branch.entries, "entry", "entries") +
           "\n";
  }
  // unlisted() counts the heads left out of `listed`; the closing line appears only when some were
  // left out.
  if (branches.unlisted() > 0) {
    out += "  and " + plural(branches.unlisted(), "branch", "branches") + " more, not listed\n";
  }
  return out;
}

// Starts with ": " so it continues a line the caller has already begun. The second, indented line
// shows the prev_hash that was found.
std::string link_too_old_text(const audit::Break& b) {
  return ": links to line " + number(b.linked_line) + ", older than the last " +
         plural(b.window, "entry", "entries") + " (--fork-window)\n  found prev_hash: " +
         display(b.prev_hash) + "\n";
}

// A first_fork_line of 0 is written as null. "heads" holds the listed branches in order, and
// "unlisted" counts the rest.
void add_forks_json(JsonWriter& w, const Branches& branches) {
  w.begin_object("forks")
      .field("branches", branches.count)
      .field("first_fork_line", branches.first_fork_line == 0
                                    ? std::nullopt
                                    : std::optional<std::uint64_t>(branches.first_fork_line))
      .begin_array("heads");
  for (const Branch& branch : branches.listed) {
    w.begin_object()
        .field("line", branch.line)
        .field("index", branch.index)
        .field("signature", branch.signature)
        .field("entries", branch.entries)
        .end_object();
  }
  w.end_array().field("unlisted", branches.unlisted()).end_object();
}

}  // namespace ledger::cli
