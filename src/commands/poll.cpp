#include "command_args.h"
#include "commands.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "process_liveness.h"
#include "poller.h"
#include "tool_error.h"

namespace kiv {

// A poller listens on its perch, so it marks the perch ready: with --setup
// it creates a missing perch, and a stopped perch is taken up again.
int run_poll(const ToolContext& context, const Command&, const CommandArgs& parsed) {
  const std::string id = require_valid_id(parsed.positionals[0], "perch id");
  auto perch = locate_perch(context.data_dir(), id);
  if (!perch && !parsed.has("--setup"))
    throw ToolError(kExitRefused, "NO_PERCH:" + id + "\nkiv poll: no perch " + id + "; to create it and listen: kiv poll " +
                                      id + " --setup");
  if (!perch || parsed.has("--setup") || !still_ready(*perch)) {
    // Held by the agent that runs the poller; by the poller itself while it
    // runs when that agent has already exited.
    perch = set_up_perch(context, id, holder_for(parent_pid(), own_pid()), SessionClaim::if_unclaimed);
    context.say("READY:" + id);
  }
  return run_poller(context, *perch, parsed.has("--once"));
}

}  // namespace kiv
