// `kiv reboot [id]`: takes up the caller's existing perch again after its
// agent restarted (a new process, a cleared or compacted conversation). The
// perch keeps its inbox and its place; the record names the new holder.
#include "command_args.h"
#include "commands.h"
#include "identity.h"
#include "perch_lifecycle.h"
#include "process_liveness.h"
#include "psyche_link.h"
#include "tool_error.h"

namespace kiv {

int run_reboot(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  const std::string id = resolve_own_perch(context, parsed.positional(0), "kiv reboot <id>");
  require_own_perch(context, command.name, id);
  // Held, like a perch from `setup`, by the process that ran kiv.
  set_up_perch(context, id, holder_for(parent_pid()), SessionClaim::if_unclaimed);
  context.say("REBOOTED:" + id);
  return kExitOk;
}

}  // namespace kiv
