// `kiv live commune [id]`: a one-way update to the caller's Psyche. The text
// on standard input reaches the Psyche as "COMMUNE (<timestamp>): <text>".
#include "command_args.h"
#include "commands.h"
#include "identity.h"
#include "message_input.h"
#include "perch_record.h"
#include "psyche_link.h"
#include "tool_error.h"

namespace kiv {

int run_live_commune(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  const std::string self_id = resolve_own_perch(context, parsed.positional(0), "kiv live commune <id>");
  require_own_perch(context, command.name, self_id);
  const std::string text = read_message_body(context, command, "kiv live commune " + self_id);
  send_to_psyche(context, command.name, self_id, "COMMUNE (" + utc_timestamp_now() + "): " + text);
  return kExitOk;
}

}  // namespace kiv
