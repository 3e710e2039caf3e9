// Splits a command's arguments into positionals and "--flags" and reports a
// malformed call as a usage error that names the command and its form.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"

namespace kiv {

// The arguments of `command` parsed by its shape. Anything starting with "-"
// is a flag, up to a lone "--" after which every argument is positional.
// Throws ToolError(kExitUsage) for an unknown flag, a valued option without
// its value, or a positional count outside the shape.
CommandArgs parse_command_args(const Command& command, std::span<const std::string> args);

[[noreturn]] void throw_usage_error(const Command& command, std::string_view problem);

// The usage error for a call that gave only `given` positionals: it names
// the placeholders of the command's form that are missing ("missing
// argument <to>").
[[noreturn]] void throw_missing_argument(const Command& command, std::size_t given);

}  // namespace kiv
