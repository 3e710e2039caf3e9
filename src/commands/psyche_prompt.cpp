// `kiv psyche-prompt <self_id> [--period N]`: the prompt a Psyche of
// <self_id> runs with, on standard output. The Psyche's wrapper uses it.
#include <charconv>

#include "command_args.h"
#include "commands.h"
#include "perch_id.h"
#include "psyche/psyche_prompt.h"
#include "tool_error.h"

namespace kiv {

int run_psyche_prompt(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  std::uint32_t period = psyche::kDefaultPulsePeriodSeconds;
  if (const auto& value = parsed.option_value) {
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), period);
    if (error != std::errc() || end != value->data() + value->size() || period == 0)
      throw_usage_error(command, "--period must be a positive whole number of seconds, not '" + *value + "'");
  }
  const std::string self_id = require_valid_id(parsed.positionals[0], "perch id");
  context.print(psyche::build_prompt(self_id, period));
  return kExitOk;
}

}  // namespace kiv
