/*
 * Holds the tool's command table as compile-time data: shared option specs and small builders that
 * fill in the fields each kind of option needs, one option array per command, and kCommands, which
 * pairs each command's syntax and help texts with its check and run functions. Builders such as
 * jobs, since and after fix an option's name, type and range, while each command supplies its own
 * help text. Nothing here changes at run time, so the spans and pointers the lookups hand out
 * point into static arrays and stay valid for the whole run. The lookups are linear scans in table
 * order, where the first match wins.
 */
#include "cli/commands.h"

#include <algorithm>
#include <array>

#include "audit/all_breaks.h"
#include "audit/checkpoint_note.h"
#include "audit/export.h"
#include "audit/forks.h"
#include "tlog/note.h"

namespace ledger::cli {

using audit::kExportFormatNames;
namespace {

// Ties kMaxJobs to the text "1 to 256" written into the jobs builder's wanted string and into
// every --jobs help string below; changing the limit stops the build until those texts change with
// it.
static_assert(kMaxJobs == 256, "--jobs' help and message name the largest number of jobs");

// One spec, with its -q alias, shared by verify, checkpoint, anchor and head, so a change to its
// help shows in each of their --help texts.
constexpr OptionSpec kQuiet{.name = "--quiet", .alias = "-q", .label = "--quiet, -q",
                            .help = "print nothing; only the exit status tells"};
// Listed by verify, checkpoint, anchor, export and prove; its help runs over two lines joined by a
// line feed, the form every multi-line help string here uses.
constexpr OptionSpec kSegments{
    .name = "--segments",
    .help = "the FILEs are the segments of one ledger (a rotation's files,\n"
            "oldest first; .gz ones too), verified as their concatenation"};
// Used by checkpoint, anchor and export; verify builds its own --strict with flag() so that its
// help can also name the break's class, non-canonical.
constexpr OptionSpec kStrict{.name = "--strict",
                             .help = "an entry on a line a recorder would not write is a break"};

// Every --jobs is a number bounded by min 1 and max kMaxJobs, so --jobs 0 or --jobs 300 is out of
// range, and the wanted text describes what is expected; only the help differs from command to
// command.
constexpr OptionSpec jobs(std::string_view help) {
  return {.name = "--jobs", .alias = "-j", .type = ValueType::kNumber, .metavar = "N",
          .wanted = "a whole number from 1 to 256", .min = 1, .max = kMaxJobs,
          .label = "--jobs N, -j N", .help = help};
}
// A path whose value the command reads as input; each command words its own help because the
// checkpoint given plays a different part in verify, checkpoint and anchor.
constexpr OptionSpec since(std::string_view help) {
  return {.name = "--since", .type = ValueType::kPath, .metavar = "CHECKPOINT",
          .reads_input = true, .help = help};
}
// The verifier key file; each command's help says which of the notes and anchors it must have
// signed.
constexpr OptionSpec pub(std::string_view help) {
  return {.name = "--pub", .type = ValueType::kPath, .metavar = "FILE", .reads_input = true,
          .help = help};
}
// The anchor that FILE continues; verify, checkpoint and export share kAfterHelp below, while
// anchor and prove word their own.
constexpr OptionSpec after(std::string_view help) {
  return {.name = "--after", .type = ValueType::kPath, .metavar = "ANCHOR",
          .reads_input = true, .help = help};
}
// The kept lines start where the anchor ended, so their indices and tree sizes go on counting the
// deleted entries instead of starting again from zero.
constexpr std::string_view kAfterHelp =
    "FILE holds what was kept after the anchor ANCHOR (made by 'anchor'):\n"
    "its first entry must link to the anchor's head, and indices and tree\n"
    "sizes count the entries deleted before it (- reads stdin)";
// Builds an option with just a name and help, every other field left at OptionSpec's defaults;
// verify uses it for --live, --strict, --all and --json.
constexpr OptionSpec flag(std::string_view name, std::string_view help) {
  return {.name = name, .help = help};
}
// Line-number options have min 1 and no max; export's --to entry passes an empty label and help
// because the --from label, "--from N, --to M", already names both.
constexpr OptionSpec line_number(std::string_view name, std::string_view metavar,
                                 std::string_view label, std::string_view help) {
  return {.name = name, .type = ValueType::kNumber, .metavar = metavar,
          .wanted = "a line number (a whole number from 1)", .min = 1, .label = label,
          .help = help};
}
// A path option the command reads, like since but with any name and metavar; prove and check-proof
// use it for --from OLD and --checkpoint CHECKPOINT.
constexpr OptionSpec checkpoint_path(std::string_view name, std::string_view metavar,
                                     std::string_view help) {
  return {.name = name, .type = ValueType::kPath, .metavar = metavar, .reads_input = true,
          .help = help};
}

// Ties the fork window's default and largest value to the numbers spelled in kForkWindow's wanted
// and help texts, as the --jobs assertion does for its limit.
static_assert(audit::kDefaultForkWindow == 65'536 && audit::kMaxForkWindow == 16'777'216,
              "--fork-window's help and message name its default and largest value");

// Shared by verify, checkpoint and export; anchor lists neither it nor --fork-window, and
// check_fork_options refuses --fork-window without --forks.
constexpr OptionSpec kForks{
    .name = "--forks",
    .help = "several recorders wrote FILE, each from its own head: every entry\n"
            "may link to the genesis or to any earlier entry (one thread);\n"
            "the report names the branches"};
// At the help's figure of about 96 bytes an entry, the default window of 65536 entries comes to
// 65536 × 96 = 6291456 bytes, about 6 MiB, and the largest, 16777216 entries, to about 1.5 GiB.
constexpr OptionSpec kForkWindow{
    .name = "--fork-window", .type = ValueType::kNumber, .metavar = "W",
    .wanted = "a whole number from 1 to 16777216", .min = 1, .max = audit::kMaxForkWindow,
    .help = "with --forks: an entry may link to one of the last W entries\n"
            "only (default 65536; about 96 bytes each)"};

// verify's options, the widest list: only verify has --all and --max-breaks, and its --jobs help
// says the threads are shared by all files, since verify takes one or more FILEs. std::array takes
// its size and element type from these initialisers, which the builders return as OptionSpec.
constexpr std::array kVerifyOptions = {
    since("verify FILE and prove that its first entry lines still give\n"
          "the checkpoint note's root and chain head (CHECKPOINT is a file;\n"
          "- reads stdin); one FILE, or the segments of one. A checkpoint\n"
          "line of the earlier form is read too (one FILE), with a notice\n"
          "that it does not bind the entries below it"),
    after(kAfterHelp),
    pub("the --since note and the --after anchor must carry a valid\n"
        "signature by this verifier key (a missing or wrong one is a break)"),
    jobs("verify with N threads (1 to 256; default 1), shared by all files"),
    flag("--live", "FILE is being written: check the lines ended by a line feed when\n"
                   "the run starts; note, not judge, a last line without one"),
    flag("--strict", "an entry on a line a recorder would not write is a break\n"
                     "(class non-canonical)"),
    flag("--all", "walk on past each break, resynchronising, and report every\n"
                  "break: counts by class, the first N listed, the lines that verify"),
    OptionSpec{.name = "--max-breaks", .type = ValueType::kNumber, .metavar = "N",
               .wanted = "a whole number from 1 to 100000", .min = 1,
               .max = audit::kMostMaxBreaks,
               .help = "with --all, list at most N breaks (default 100); counts stay exact"},
    kForks,
    kForkWindow,
    flag("--json", "print one JSON object per file instead of text"),
    kQuiet,
    kSegments,
};

// checkpoint's options: --origin's value must pass audit::is_checkpoint_origin, whose rule the
// wanted text states. Without --origin the help names the fallbacks, the --since note's origin and
// then one made from the first entry's signature, so an empty ledger has neither and needs
// --origin.
constexpr std::array kCheckpointOptions = {
    OptionSpec{.name = "--origin", .type = ValueType::kText, .metavar = "ORIGIN",
               .wanted = "a non-empty line of UTF-8 text without control characters",
               .accepts = audit::is_checkpoint_origin,
               .help = "the note's origin line (default: the origin of the --since\n"
                       "note, else quorvel-ledger/ and the first entry's signature;\n"
                       "an empty ledger needs one)"},
    OptionSpec{.name = "--key", .type = ValueType::kPath, .metavar = "FILE", .reads_input = true,
               .help = "sign the note with this signer key (see keygen)"},
    since("an older note: the checkpoint is made only when FILE still\n"
          "gives its root and chain head (- reads stdin)"),
    after(kAfterHelp),
    pub("the --since note and the --after anchor must carry a valid\n"
        "signature by this key"),
    jobs("verify with N threads (1 to 256; default 1)"),
    flag("--live", "FILE is being written: the checkpoint covers the lines ended by\n"
                   "a line feed when the run starts"),
    kStrict,
    kForks,
    kForkWindow,
    flag("--json", "print one JSON object, the checkpoint and its fields included"),
    kQuiet,
    kSegments,
};

// anchor's options put --key first, as its help calls it required; unlike checkpoint it offers
// neither --forks nor --fork-window, and its --after help is shorter than kAfterHelp.
constexpr std::array kAnchorOptions = {
    OptionSpec{.name = "--key", .type = ValueType::kPath, .metavar = "FILE", .reads_input = true,
               .help = "sign the anchor with this signer key (see keygen); required"},
    OptionSpec{.name = "--origin", .type = ValueType::kText, .metavar = "ORIGIN",
               .wanted = "a non-empty line of UTF-8 text without control characters",
               .accepts = audit::is_checkpoint_origin,
               .help = "the note's origin line (default: as for checkpoint)"},
    since("an older note: the anchor is made only when FILE still\n"
          "gives its root and chain head (- reads stdin)"),
    after("FILE holds what was kept after this older anchor"),
    pub("the --since note and the --after anchor must carry a valid\n"
        "signature by this key"),
    jobs("verify with N threads (1 to 256; default 1)"),
    flag("--live", "FILE is being written: the anchor covers the lines ended by\n"
                   "a line feed when the run starts"),
    kStrict,
    flag("--json", "print one JSON object, the anchor and its fields included"),
    kQuiet,
    kSegments,
};

// head computes what a reopening recorder would and checks no links or digests, so it takes only
// the output choice.
constexpr std::array kHeadOptions = {
    flag("--json", "print one JSON object instead of text"),
    kQuiet,
};

// export's options. check_export refuses a --from after --to, so --from 5 --to 3 fails with
// "--from 5 is after --to 3", and it refuses --pub without --after. run_export gives --to to the
// walk as its last line and skips the records of lines below --from.
constexpr std::array kExportOptions = {
    OptionSpec{.name = "--format", .type = ValueType::kWord, .metavar = "jsonl|csv",
               .wanted = "jsonl or csv", .words = kExportFormatNames,
               .help = "jsonl (default): one JSON object per entry, \"line\" first, then\n"
                       "the seven members as a recorder writes them; csv: RFC 4180, a\n"
                       "header row, CR LF record ends. delta_i is the shortest text that\n"
                       "reads back as the same double"},
    line_number("--from", "N", "--from N, --to M",
                "write only the entries on lines N to M (line numbers, from 1,\n"
                "both included); every line before N is verified all the same,\n"
                "and no line after M is read"),
    line_number("--to", "M", {}, {}),
    flag("--live", "FILE is being written: stop at the last line feed there was when\n"
                   "the run started"),
    kStrict,
    after(kAfterHelp),
    pub("the --after anchor must carry a valid signature by this key"),
    kSegments,
    kForks,
    kForkWindow,
};

// keygen writes these files instead of reading them, so no path here sets reads_input, and --name
// has no wanted or accepts rule; the description states NAME's rule.
constexpr std::array kKeygenOptions = {
    OptionSpec{.name = "--name", .type = ValueType::kText, .metavar = "NAME",
               .help = "the key's name, which signature lines carry"},
    OptionSpec{.name = "--key", .type = ValueType::kPath, .metavar = "FILE",
               .help = "the signer key's file, made readable by its owner only"},
    OptionSpec{.name = "--pub", .type = ValueType::kPath, .metavar = "FILE",
               .help = "the verifier key's file, to hand to auditors"},
};

// prove's options: --entry has no min, so 0 is accepted and names the first entry line, as the
// description counts from 0, while --from OLD and --checkpoint are notes read as input.
constexpr std::array kProveOptions = {
    OptionSpec{.name = "--entry", .type = ValueType::kNumber, .metavar = "N",
               .wanted = "a whole number",
               .help = "prove that the N-th entry line (from 0) is in the tree"},
    checkpoint_path("--from", "OLD", "prove that the tree extends that of the older note OLD"),
    checkpoint_path("--checkpoint", "CHECKPOINT", "the checkpoint note the proof leads to"),
    after("FILE holds what was kept after the anchor ANCHOR: N counts the\n"
          "entries deleted before it, and OLD is at least its size (- reads stdin)"),
    pub("the --after anchor must carry a valid signature by this key"),
    kSegments,
};

// check-proof works without the ledger: these options give only the notes and a verifier key, and
// the PROOF itself is the operand.
constexpr std::array kCheckProofOptions = {
    checkpoint_path("--checkpoint", "CHECKPOINT", "the checkpoint note the proof leads to"),
    checkpoint_path("--from", "OLD", "the older note a consistency proof starts from"),
    pub("every checkpoint given must carry a valid signature by this key"),
};

// The commands in overview order. checkpoint, anchor, export and prove set several_with to
// "--segments", while verify declares one or more operands outright; keygen takes none and
// check-proof a single PROOF. Only keygen, prove and check-proof set exit_status; the others keep
// the auditing commands' one.
constexpr std::array kCommands = {
    CommandSpec{
        .syntax = {.name = "verify", .options = kVerifyOptions,
                   .operands = OperandCount::kOneOrMore, .operand_reads_input = true},
        .synopsis = "[--since CHECKPOINT] [--after ANCHOR] [--pub FILE] [--jobs N] [--live] "
                    "[--strict] [--all [--max-breaks N]] [--forks [--fork-window W]] "
                    "[--json | --quiet] [--segments] FILE...",
        .summary = "check the hash chain; name the first failing line and why",
        .description =
            "Checks each FILE with the rules of verify_integrity() and reports it: the entries and\n"
            "the chain head when intact, else the first failing line, why it fails, and hints at\n"
            "what happened. Several files are reported in the order given, one report each\n"
            "(one JSON object per line with --json); the exit status is the worst of them.\n"
            "Entries on lines a recorder would not write for their values (other spacing,\n"
            "escapes, member order, number spelling) are counted and the first one named.\n",
        .check = check_verify,
        .run = run_verify},
    CommandSpec{
        .syntax = {.name = "checkpoint", .options = kCheckpointOptions,
                   .operand_reads_input = true, .several_with = "--segments"},
        .synopsis = "[--origin ORIGIN] [--key FILE] [--since CHECKPOINT] [--after ANCHOR] "
                    "[--pub FILE] [--jobs N] [--live] [--strict] [--forks [--fork-window W]] "
                    "[--json | --quiet] [--segments] FILE...",
        .summary = "verify, then print a checkpoint note (the Merkle tree head) to keep elsewhere",
        .description =
            "Verifies FILE as verify does and prints a checkpoint note of it: the root of the\n"
            "Merkle tree over the exact bytes of its entry lines, signed with --key. A later\n"
            "'verify --since' proves that no byte below it changed and nothing was cut or\n"
            "inserted. A broken ledger gets no checkpoint: the break is reported on standard error.\n",
        .check = check_checkpoint,
        .run = run_checkpoint},
    CommandSpec{
        .syntax = {.name = "anchor", .options = kAnchorOptions, .several_with = "--segments"},
        .synopsis = "--key FILE [--origin ORIGIN] [--since CHECKPOINT] [--after ANCHOR] "
                    "[--pub FILE] [--jobs N] [--live] [--strict] [--json | --quiet] [--segments] "
                    "FILE...",
        .summary = "verify, then print a signed anchor, to keep before deleting the lines it covers",
        .description =
            "Verifies FILE as checkpoint does and prints an anchor: its checkpoint note, signed\n"
            "with --key, with the right edge of its Merkle tree. Once the lines it covers are\n"
            "deleted, 'verify --after ANCHOR' (and checkpoint, prove, export) checks what\n"
            "remains: the chain goes on from the anchor's head and the tree from its edge.\n"
            "A broken ledger gets no anchor: the break is reported on standard error.\n",
        .check = check_anchor,
        .run = run_anchor},
    CommandSpec{
        .syntax = {.name = "head", .options = kHeadOptions},
        .synopsis = "[--json | --quiet] FILE",
        .summary = "the chain head and next index a recorder opened on FILE would use",
        .description =
            "Prints the chain head and the next index exactly as a recorder reopening FILE\n"
            "computes them (the last line that parses as an entry), without checking links\n"
            "or digests. A file a recorder could not read is an error, not a new chain.\n",
        .check = check_head,
        .run = run_head},
    CommandSpec{
        .syntax = {.name = "export", .options = kExportOptions, .operand_reads_input = true,
                   .several_with = "--segments"},
        .synopsis = "[--format jsonl|csv] [--from N] [--to M] [--live] [--strict] "
                    "[--after ANCHOR [--pub FILE]] [--forks [--fork-window W]] [--segments] FILE...",
        .summary = "write the verified entries with their line numbers, as JSON lines or CSV",
        .description =
            "Verifies FILE from its start and writes each entry that verifies, with its line\n"
            "number and its decoded values, to standard output. At the first line that does not\n"
            "verify it stops: the entries before it have been written, the break is reported on\n"
            "standard error, and the exit status is 1.\n",
        .check = check_export,
        .run = run_export},
    CommandSpec{
        .syntax = {.name = "keygen", .options = kKeygenOptions, .operands = OperandCount::kNone,
                   .unknown_option_names_command = true},
        .synopsis = "--name NAME --key FILE --pub FILE",
        .summary = "make an Ed25519 key to sign checkpoint notes",
        .description =
            "Makes a new Ed25519 key for signing checkpoints. Writes the signer key\n"
            "(PRIVATE+KEY+NAME+HASH+KEY; mode 0600) to the --key FILE and the verifier key\n"
            "(NAME+HASH+KEY) to the --pub FILE, and prints the verifier key. Neither file may\n"
            "exist yet. NAME: non-empty, without white space or '+'.\n",
        .exit_status = "exit status: 0 written, 2 nothing written (bad usage, a file that exists or\n"
                       "cannot be created)\n",
        .check = check_keygen,
        .run = run_keygen},
    CommandSpec{
        .syntax = {.name = "prove", .options = kProveOptions, .operand_reads_input = true,
                   .several_with = "--segments", .unknown_option_names_command = true},
        .synopsis = "(--entry N | --from OLD) --checkpoint CHECKPOINT [--after ANCHOR [--pub FILE]] "
                    "[--segments] FILE...",
        .summary = "an inclusion or consistency proof from FILE, as JSON",
        .description =
            "Prints a proof from FILE as one JSON object: with --entry, that the N-th entry\n"
            "line (0-based, in file order) is in CHECKPOINT's tree; with --from, that the\n"
            "tree of checkpoint CHECKPOINT extends that of the older checkpoint OLD. FILE\n"
            "must still give the checkpoints' root hashes. Checkpoints are files; - reads\n"
            "stdin.\n",
        .exit_status = "exit status: 0 printed, 1 FILE no longer gives a checkpoint's root, 2 nothing\n"
                       "printed (bad usage, an unreadable or malformed file or checkpoint)\n",
        .check = check_prove,
        .run = run_prove},
    CommandSpec{
        .syntax = {.name = "check-proof", .options = kCheckProofOptions, .operand = "PROOF",
                   .operand_reads_input = true, .unknown_option_names_command = true},
        .synopsis = "PROOF --checkpoint CHECKPOINT [--from OLD] [--pub FILE]",
        .summary = "check a proof against checkpoint notes, without the ledger",
        .description =
            "Checks a proof made by 'prove', without the ledger: an inclusion proof against\n"
            "CHECKPOINT, or a consistency proof from the older checkpoint OLD to CHECKPOINT.\n"
            "With --pub, each checkpoint must carry a valid signature by that verifier key.\n"
            "PROOF and checkpoints are files; - reads stdin.\n",
        .exit_status = "exit status: 0 proven, 1 not proven, 2 unusable input (bad usage, an unreadable\n"
                       "or malformed proof, checkpoint or key)\n",
        .check = check_check_proof,
        .run = run_check_proof},
};

}  // namespace

// A span over the static table, valid for the whole run and in overview order.
std::span<const CommandSpec> command_table() { return kCommands; }

// Exact, case-sensitive comparison in table order: "check-proof" finds the last entry, while
// "Verify" or "checkproof" gives nullptr.
const CommandSpec* find_command(std::string_view name) {
  const auto found = std::find_if(kCommands.begin(), kCommands.end(),
                                  [name](const CommandSpec& c) { return c.syntax.name == name; });
  return found == kCommands.end() ? nullptr : &*found;
}

// Scans the commands in table order and returns the first match, so an option that several
// commands define with different help resolves to the earliest: "--key" gives checkpoint's
// signer-key spec, not keygen's, and "--jobs" gives verify's.
const OptionSpec* find_any_option(std::string_view name) {
  for (const CommandSpec& command : kCommands) {
    if (const OptionSpec* option = find_option(command.syntax.options, name)) return option;
  }
  return nullptr;
}

}  // namespace ledger::cli
