// The tool's commands, one table entry each. To add a command, write its
// handler in a file of its own, declare it in commands.h and add a row to
// the table in command_table.cpp.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool_context.h"

namespace kiv {

// What a command's arguments may be: dispatch parses them by this before it
// calls the handler (command_args.h).
struct ArgsShape {
  std::size_t min_positionals = 0;
  std::size_t max_positionals = 0;
  std::span<const std::string_view> flags = {};
  // An option that carries the word after it ("--period 60"), and what
  // that word is, for the error when it is missing ("a number of seconds").
  std::string_view valued_option = {};
  std::string_view value_name = {};
  // The command reads a message from standard input: a positional past the
  // last one is taken for a message given on the command line, and the
  // error says where the message goes instead.
  bool body_on_stdin = false;
};

// A command's arguments, parsed by its shape.
struct CommandArgs {
  std::vector<std::string> positionals;
  std::vector<std::string> flags;
  std::optional<std::string> option_value;  // of the shape's valued option, when given

  bool has(std::string_view flag) const;
  // The i-th positional, or nothing when the caller left it out.
  std::optional<std::string> positional(std::size_t index) const;
};

struct Command;

// Runs a command with its arguments parsed; returns the exit status or
// throws (dispatch turns what it throws into output and an exit status).
using CommandHandler = int (*)(const ToolContext& context, const Command& command, const CommandArgs& args);

struct Command {
  std::string_view name;     // first word after "kiv"; "live commune" for a two-word command
  std::string_view form;     // the correct call, shown in help and in usage errors
  std::string_view summary;  // one line for help
  CommandHandler run;
  ArgsShape shape;           // its arguments, parsed before `run` is called
  std::string_view notes{};  // more for `kiv <command> --help`: inputs, outputs, exit statuses
};

std::span<const Command> command_table();

// The entry whose name matches the leading words of `args` (two-word
// entries first); sets `words` to how many words the name used.
const Command* find_command(std::span<const std::string> args, std::size_t& words);

// The placeholders of `command.form` that a call must give, in order:
// {"<to>"} for "kiv deliver <to> [<from>]". Bracketed ones are optional.
std::vector<std::string_view> required_arguments(const Command& command);

}  // namespace kiv
