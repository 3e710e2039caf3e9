/*
 * Sorts arguments into flags and positionals in one pass, then checks the number of positionals
 * against the shape. Flags are looked up as they are met, so an unknown option is reported before
 * a wrong count. Errors leave through throw_usage_error, so a CommandArgs that is returned fits
 * the shape.
 */
#include "command_args.h"

#include <algorithm>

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

CommandArgs parse_command_args(const Command& command, std::span<const std::string> args, ArgsShape shape) {
  CommandArgs parsed;
  bool options_ended = false;
  for (const std::string& arg : args) {
    // The first -- is dropped and later ones are kept: "-- --all --" gives the positionals --all
    // and --.
    if (!options_ended && arg == "--") {
      options_ended = true;
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      if (std::find(shape.flags.begin(), shape.flags.end(), arg) == shape.flags.end())
        throw_usage_error(command, "unknown option '" + arg + "'");
      // A repeated flag is stored once.
      if (!parsed.has(arg)) parsed.flags.push_back(arg);
    } else {
      // A lone - also lands here, because the option test asks for more than one character.
      parsed.positionals.push_back(arg);
    }
  }
  if (parsed.positionals.size() < shape.min_positionals) throw_usage_error(command, "missing argument");
  if (parsed.positionals.size() > shape.max_positionals)
    throw_usage_error(command, "unexpected argument '" + parsed.positionals[shape.max_positionals] + "'");
  return parsed;
}

}  // namespace kiv
