#include "command_args.h"
#include "commands.h"
#include "inbox.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "process_liveness.h"
#include "tool_error.h"

namespace kiv {

// The perch is held by the process that ran kiv (the agent or its shell):
// kiv itself exits at once. When that process has already exited (kiv's
// parent is pid 1), the perch has no holder and is not live.
int run_setup(const ToolContext& context, const Command&, const CommandArgs& parsed) {
  const std::string id = require_valid_id(parsed.positionals[0], "perch id");
  const Perch perch = set_up_perch(context, id, holder_for(parent_pid()), SessionClaim::repoint);
  context.say("READY:" + id);
  if (const auto waiting = pending_message_count(perch.opened).value_or(0); waiting > 0)
    context.say(std::to_string(waiting) + " message(s) waiting; receive them with: kiv poll " + id);
  return kExitOk;
}

}  // namespace kiv
