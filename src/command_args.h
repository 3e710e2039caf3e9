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
};

// Anything starting with "-" is a flag, up to a lone "--" after which every
// argument is positional. Throws ToolError(kExitUsage) for an unknown flag
// or a positional count outside the shape.
CommandArgs parse_command_args(const Command& command, std::span<const std::string> args, ArgsShape shape);

[[noreturn]] void throw_usage_error(const Command& command, std::string_view problem);

}  // namespace kiv
