/*
 * Parses a command's arguments by the shape stored in its table entry and turns a bad call into an
 * error that shows how to call it properly. parse_command_args makes one pass over the words,
 * where unknown options and missing option values are reported, and counts the positionals
 * afterwards. The helpers above it build the messages, taking placeholder names from the command's
 * form or assembling a corrected shell line. They all end in throw_usage_error, which does not
 * return.
 */
#include "command_args.h"

#include <algorithm>

#include "did_you_mean.h"
#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

bool CommandArgs::has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<std::string> CommandArgs::positional(std::size_t index) const {
  if (index >= positionals.size()) return std::nullopt;
  return positionals[index];
}

void throw_usage_error(const Command& command, std::string_view problem) {
  throw ToolError(kExitUsage, "kiv " + std::string(command.name) + ": " + std::string(problem) +
                                  "\nThe form is: " + std::string(command.form));
}

// The positionals given are taken to fill the form's required placeholders from the left. With
// none given, "kiv deliver <to> [<from>]" yields "missing argument <to>".
void throw_missing_argument(const Command& command, std::size_t given) {
  const std::vector<std::string_view> names = required_arguments(command);
  std::string missing;
  for (std::size_t i = given; i < names.size(); ++i) missing.append(" ").append(names[i]);
  // Covers a form that names fewer required placeholders than the shape demands. It also guards
  // the subtraction below: past this line `given` is less than names.size(), so the unsigned
  // difference cannot wrap.
  if (missing.empty()) throw_usage_error(command, "missing argument");
  throw_usage_error(command, (names.size() - given > 1 ? "missing arguments" : "missing argument") + missing);
}

namespace {

// `text` as one word for a POSIX shell.
std::string shell_quoted(std::string_view text) {
  // Nothing is special to the shell inside single quotes except the closing quote. A quote in the
  // text therefore closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The error for words past the last positional of a command that reads its
// message from standard input: they were most likely meant as the message.
[[noreturn]] void throw_body_as_argument(const Command& command, const CommandArgs& parsed, std::size_t max) {
  // Needs more than `max` positionals, since parsed.positionals[max] is read below. With max = 2,
  // "kiv deliver bob alice hello there" gives the line: echo 'hello there' | kiv deliver bob
  // alice.
  std::string call = "kiv " + std::string(command.name);
  for (std::size_t i = 0; i < max; ++i) call += " " + parsed.positionals[i];
  std::string words = parsed.positionals[max];
  for (std::size_t i = max + 1; i < parsed.positionals.size(); ++i) words += " " + parsed.positionals[i];
  for (const std::string& flag : parsed.flags) call += " " + flag;
  throw_usage_error(command, "unexpected argument '" + printable(parsed.positionals[max]) +
                                 "': the message is read from standard input, not from the command line, as in:\n" +
                                 printable("  echo " + shell_quoted(words) + " | " + call));
}

// The error for an option the command does not take, with the closest of
// those it does (--help is taken by every command).
[[noreturn]] void throw_unknown_option(const Command& command, const ArgsShape& shape, std::string_view arg) {
  // The valued option is kept apart from the flags in the shape, so it has to be added for the
  // hint to be able to suggest it.
  std::vector<std::string_view> options(shape.flags.begin(), shape.flags.end());
  if (!shape.valued_option.empty()) options.push_back(shape.valued_option);
  options.push_back("--help");
  const std::string hint = did_you_mean(arg, options);
  throw_usage_error(command, "unknown option '" + printable(arg) + "'" + (hint.empty() ? "" : "." + hint));
}

}  // namespace

CommandArgs parse_command_args(const Command& command, std::span<const std::string> args) {
  const ArgsShape& shape = command.shape;
  CommandArgs parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && !shape.valued_option.empty() && arg == shape.valued_option) {
      // The word after the option is taken whatever it looks like, even if it starts with a dash;
      // only the end of the arguments counts as a missing value.
      if (i + 1 == args.size())
        throw_usage_error(command, std::string(shape.valued_option) + " needs " + std::string(shape.value_name));
      // Advancing `i` keeps the value from being parsed again as a positional. If the option is
      // repeated, the last value wins.
      parsed.option_value = args[++i];
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      // Options match as whole words, so "--period=60" is unknown even where "--period 60" is
      // accepted.
      if (std::find(shape.flags.begin(), shape.flags.end(), arg) == shape.flags.end())
        throw_unknown_option(command, shape, arg);
      if (!parsed.has(arg)) parsed.flags.push_back(arg);
    } else {
      parsed.positionals.push_back(arg);
    }
  }
  if (parsed.positionals.size() < shape.min_positionals) throw_missing_argument(command, parsed.positionals.size());
  // Tested before the general case below, which would otherwise report the surplus word without
  // saying where the message belongs.
  if (parsed.positionals.size() > shape.max_positionals && shape.body_on_stdin)
    throw_body_as_argument(command, parsed, shape.max_positionals);
  if (parsed.positionals.size() > shape.max_positionals)
    throw_usage_error(command, "unexpected argument '" + parsed.positionals[shape.max_positionals] + "'");
  return parsed;
}

}  // namespace kiv
