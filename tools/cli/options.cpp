/*
 * Parses the words after a command against that command's OptionSpec table into a CommandLine.
 * parse_command_line walks the words once. Operands are collected; each option word goes through
 * match_option to find its spec and attached value, a separate value word is taken when one is
 * needed, and read_value checks and converts it. After the walk, check_operands and check_stdin
 * enforce the operand count and the single use of standard input. An unknown word is matched again
 * with find_elsewhere, so the message can tell an option of another command from one that no
 * command has.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "tlog/json.h"

namespace ledger::cli {

using tlog::display;
namespace {

// An option word split into the option it names and its attached value.
struct OptionWord {
  std::string_view name;                  // as given: "--jobs", "-j"
  std::optional<std::string_view> value;  // after '=', or after a short form
  const OptionSpec* option = nullptr;     // nullptr: not found
};

OptionWord match_option(std::string_view word, const FindOption& find) {
  // "--name=value" splits at the first '=', and "--name=" gives an empty value. The name is
  // returned even when `find` finds nothing, so for "--foo=1" the message names "--foo".
  if (const auto eq = word.find('='); word.starts_with("--") && eq != std::string_view::npos) {
    const std::string_view name = word.substr(0, eq);
    return {name, word.substr(eq + 1), find(name)};
  }
  // A whole word that names an option wins before the short-form split, so "-j" alone is the
  // option with its value still to come.
  if (const OptionSpec* option = find(word)) return {word, std::nullopt, option};
  // "-j4" becomes "-j" with the value "4", but only when "-j" takes a value. A flag followed by
  // more characters, such as "-vx", is not split and stays unknown.
  if (word.size() > 2 && word[1] != '-') {
    const OptionSpec* option = find(word.substr(0, 2));
    if (option != nullptr && option->type != ValueType::kNone) {
      return {word.substr(0, 2), word.substr(2), option};
    }
  }
  return {word, std::nullopt, nullptr};
}

std::unexpected<Failure> not_an_option_of(const CommandSyntax& syntax, std::string_view word,
                                          const FindOption& find_elsewhere) {
  // Matched under the same rules against every command's options, so "-j4" and "--jobs=4" are also
  // recognised when they belong to another command.
  const OptionWord elsewhere = match_option(word, find_elsewhere);
  if (elsewhere.option != nullptr) {
    return usage_error("option " + quoted(elsewhere.name) + " does not apply to " +
                       quoted(syntax.name));
  }
  std::string problem = "unknown option " + quoted(elsewhere.name);
  if (syntax.unknown_option_names_command) problem += " for " + quoted(syntax.name);
  return usage_error(std::move(problem));
}

// The value's number (kNumber) or word index (kWord), or why it is refused.
Result<std::uint64_t> read_value(const OptionSpec& option, std::string_view text) {
  // Built for every type, but kText refuses with its own message, which leaves out the value.
  const std::string refused =
      std::string(option.name) + " takes " + std::string(option.wanted) + ", not " + quoted(text);
  switch (option.type) {
    case ValueType::kNumber:
      // With min 1 and max 64, the values "0", "65", "4x" and "" are all refused.
      if (const auto number = parse_whole_number(text, option.min, option.max)) return *number;
      return usage_error(refused);
    case ValueType::kWord: {
      const auto found = std::find(option.words.begin(), option.words.end(), text);
      // The stored number is the word's position: with words {"text", "json"}, the value "json"
      // gives 1.
      if (found != option.words.end()) return static_cast<std::uint64_t>(found - option.words.begin());
      return usage_error(refused);
    }
    case ValueType::kText:
      if (option.accepts != nullptr && !option.accepts(text)) {
        return usage_error(std::string(option.name) + " takes " + std::string(option.wanted));
      }
      return 0;
    // Flags and paths carry no number; a path's value lives only in GivenOption::text.
    case ValueType::kNone:
    case ValueType::kPath:
      return 0;
  }
  // Reached only for a value outside the enum's named members.
  return 0;
}

Result<void> check_operands(const CommandSyntax& syntax, const CommandLine& line) {
  const std::vector<std::string>& operands = line.operands;
  const std::string found = ", found " + std::to_string(operands.size());
  // When the several_with flag is on the line, it replaces the declared count with one or more
  // operands, as in "--segments A B C".
  const bool several = !syntax.several_with.empty() && line.has(syntax.several_with);
  switch (several ? OperandCount::kOneOrMore : syntax.operands) {
    case OperandCount::kNone:
      if (!operands.empty()) return usage_error("unexpected argument " + quoted(operands[0]));
      break;
    case OperandCount::kOne:
      // Two operands give "expected one FILE, found 2" when operand is "FILE".
      if (operands.size() != 1) return usage_error("expected one " + std::string(syntax.operand) + found);
      break;
    case OperandCount::kOneOrMore:
      if (operands.empty()) return usage_error("expected at least one " + std::string(syntax.operand) + found);
      break;
  }
  return {};
}

// Standard input can be read once.
Result<void> check_stdin(const CommandSyntax& syntax, const CommandLine& line) {
  std::size_t readers = 0;
  // Counts each input-reading option given "-"; the bool adds 0 or 1.
  for (const GivenOption& given : line.options) readers += given.option->reads_input && given.text == "-";
  if (syntax.operand_reads_input) {
    // The operands count only for commands that read them, because "-" is always filed as an
    // operand.
    readers += static_cast<std::size_t>(std::ranges::count(line.operands, "-"));
  }
  // For example, "--checkpoint -" together with an operand "-" on an operand-reading command
  // counts 2 and is refused.
  if (readers > 1) return usage_error("only one input can be read from stdin");
  return {};
}

}  // namespace

// Returns the first match, so the later values of a repeatable option are reached only through
// texts().
const GivenOption* CommandLine::find(std::string_view name) const {
  const auto found = std::find_if(options.begin(), options.end(),
                                  [name](const GivenOption& g) { return g.option->name == name; });
  return found == options.end() ? nullptr : &*found;
}

std::optional<std::string> CommandLine::text(std::string_view name) const {
  const GivenOption* given = find(name);
  return given == nullptr ? std::nullopt : std::optional(given->text);
}

std::optional<std::uint64_t> CommandLine::number(std::string_view name) const {
  const GivenOption* given = find(name);
  // For an option that is given but is neither kNumber nor kWord, this is 0 rather than nullopt.
  return given == nullptr ? std::nullopt : std::optional(given->number);
}

std::vector<std::string> CommandLine::texts(std::string_view name) const {
  std::vector<std::string> values;
  for (const GivenOption& given : options) {
    if (given.option->name == name) values.push_back(given.text);
  }
  return values;
}

const OptionSpec* find_option(std::span<const OptionSpec> options, std::string_view name) {
  const auto found = std::find_if(options.begin(), options.end(), [name](const OptionSpec& o) {
    // The emptiness check keeps an option without a short form from matching an empty name.
    return o.name == name || (!o.alias.empty() && o.alias == name);
  });
  return found == options.end() ? nullptr : &*found;
}

Result<CommandLine> parse_command_line(const CommandSyntax& syntax,
                                       std::span<const std::string_view> words,
                                       const FindOption& find_elsewhere) {
  const FindOption find_here = [&](std::string_view name) {
    return find_option(syntax.options, name);
  };
  CommandLine line;
  bool options_done = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // "-" and any word not starting with '-' are operands, and after "--" every word is. For
    // example, "-- -x" gives the operand "-x".
    if (options_done || word == "-" || !word.starts_with('-')) {
      line.operands.emplace_back(word);
      continue;
    }
    if (word == "--") {
      options_done = true;
      continue;
    }
    OptionWord given = match_option(word, find_here);
    if (given.option == nullptr) return not_an_option_of(syntax, word, find_elsewhere);
    const OptionSpec& option = *given.option;
    // A value attached by '=' or by the short form counts. Otherwise the next word is consumed,
    // even one starting with '-': "--name -x" gives the value "-x".
    if (option.type != ValueType::kNone && !given.value) {
      if (i + 1 == words.size()) return usage_error("option " + quoted(given.name) + " needs a value");
      given.value = words[++i];
    }
    // For example, "--flag=1" on a flag is refused rather than ignored.
    if (option.type == ValueType::kNone && given.value) {
      return usage_error("option " + quoted(given.name) + " takes no value");
    }
    // has() compares the spec's name, so "-j 2 --jobs 3" is refused as a repeat even though the
    // two words differ.
    if (!option.repeatable && line.has(option.name)) {
      return usage_error("option " + quoted(option.name) + " is given twice");
    }
    const std::string_view text = given.value.value_or("");
    auto value = read_value(option, text);
    if (!value) return fail(std::move(value).error());
    // The pointer refers into syntax.options, so the CommandLine is usable only while that table
    // lives.
    line.options.push_back({&option, std::string(text), *value});
  }
  // These checks wait until every word is read, because several_with and the stdin readers depend
  // on the whole line.
  if (auto checked = check_operands(syntax, line); !checked) return fail(std::move(checked).error());
  if (auto checked = check_stdin(syntax, line); !checked) return fail(std::move(checked).error());
  return line;
}

std::optional<std::uint64_t> parse_whole_number(std::string_view text, std::uint64_t min,
                                                std::uint64_t max) {
  std::uint64_t value = 0;
  // from_chars takes neither a sign nor leading spaces, reports a number past the uint64 range as
  // an error, and stops at the first non-digit. The end check then refuses trailing text such as
  // "12k".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::string quoted(std::string_view word) {
  const std::string plain = display(word);
  // A word that display() leaves unchanged is wrapped in single quotes; one it changed is used as
  // display() returns it.
  return plain == word ? "'" + plain + "'" : plain;
}

std::unexpected<Failure> usage_error(std::string problem) {
  return fail(Failure::invalid_argument(std::move(problem)));
}

bool asks_for_help(std::span<const std::string_view> words) {
  for (const std::string_view word : words) {
    // A "--" stops the search, so in "-- -h" the "-h" is an operand, not a help request.
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

}  // namespace ledger::cli
