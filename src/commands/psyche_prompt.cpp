// `kiv psyche-prompt <self_id> [--period N]`: the prompt a Psyche of
// <self_id> runs with, on standard output. The Psyche's wrapper uses it.
#include <charconv>

#include "command_args.h"
#include "commands.h"
#include "perch_id.h"
#include "psyche/psyche_prompt.h"
#include "tool_error.h"

namespace kiv {

int run_psyche_prompt(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  // "--period N" carries a value, which the flag parser does not know.
  std::vector<std::string> rest;
  std::uint32_t period = psyche::kDefaultPulsePeriodSeconds;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--period") {
      rest.push_back(args[i]);
      continue;
    }
    if (i + 1 == args.size()) throw_usage_error(command, "--period needs a number of seconds");
    const std::string& value = args[++i];
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), period);
    if (error != std::errc() || end != value.data() + value.size() || period == 0)
      throw_usage_error(command, "--period must be a positive whole number of seconds, not '" + value + "'");
  }
  const CommandArgs parsed = parse_command_args(command, rest, {.min_positionals = 1, .max_positionals = 1});
  const std::string self_id = require_valid_id(parsed.positionals[0], "perch id");
  context.print(psyche::build_prompt(self_id, period));
  return kExitOk;
}

}  // namespace kiv
