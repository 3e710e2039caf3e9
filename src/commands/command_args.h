// Splits a command's arguments into positionals and "--flags" and reports a
// malformed call as a usage error that names the command and its form.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"

namespace kiv {

struct CommandArgs {
  std::vector<std::string> positionals;
  std::vector<std::string> flags;

  bool has(std::string_view flag) const;
  // The i-th positional, or nothing when the caller left it out.
  std::optional<std::string> positional(std::size_t index) const;
};

struct ArgsShape {
  std::size_t min_positionals = 0;
  std::size_t max_positionals = 0;
  std::initializer_list<std::string_view> flags = {};
  // The command reads a message from standard input: a positional past the
  // last one is taken for a message given on the command line, and the
  // error says where the message goes instead.
  bool body_on_stdin = false;
};

// Anything starting with "-" is a flag, up to a lone "--" after which every
// argument is positional. Throws ToolError(kExitUsage) for an unknown flag
// or a positional count outside the shape.
CommandArgs parse_command_args(const Command& command, std::span<const std::string> args, ArgsShape shape);

[[noreturn]] void throw_usage_error(const Command& command, std::string_view problem);

// The usage error for a call that gave only `given` positionals: it names
// the placeholders of the command's form that are missing ("missing
// argument <to>").
[[noreturn]] void throw_missing_argument(const Command& command, std::size_t given);

}  // namespace kiv
