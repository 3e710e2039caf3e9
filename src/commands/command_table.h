// The tool's commands, one table entry each. To add a command, write its
// handler in a file of its own, declare it in commands.h and add a row to
// the table in command_table.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tool_context.h"

namespace kiv {

struct Command;

// Runs a command with the arguments that follow its name; returns the exit
// status or throws ToolError.
using CommandHandler = int (*)(const ToolContext& context, const Command& command,
                               std::span<const std::string> args);

struct Command {
  std::string_view name;     // first word after "kiv"; "live commune" for a two-word command
  std::string_view form;     // the correct call, shown in help and in usage errors
  std::string_view summary;  // one line for help
  CommandHandler run;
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
