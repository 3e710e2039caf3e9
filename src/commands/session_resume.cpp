// `kiv session-resume`: which perches an agent starting a new session may
// take up again with `kiv setup <id>`. Worker perches are never offered:
// they belonged to sub-agents that ended with their session. Neither are
// Psyche perches, which their wrapper takes up by itself.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "perch_paths.h"
#include "printable_text.h"
#include "process_liveness.h"
#include "tool_error.h"
#include "worker_perch.h"

namespace kiv {

int run_session_resume(const ToolContext& context, const Command& command, const CommandArgs&) {
  std::string listing;
  const PerchWalk walk = walk_perches(context, command.name);
  for (const PerchPaths& perch : walk.perches) {
    const ParsedRecord record = read_perch_record(perch);
    if (is_worker_perch(perch, record) || perch.id.ends_with("-psyche")) continue;
    const auto* held = std::get_if<PerchRecord>(&record);
    if (held == nullptr) {
      context.say("skipping perch " + perch.id + ": its record is unusable (" +
                  std::get<RecordProblem>(record).what + ")");
      continue;
    }
    // One line per perch, id first: "<id> holder=<running|gone> session=<id> started=<time>".
    // The record's strings may hold anything JSON escapes allow: shown escaped.
    listing += perch.id + " holder=" + (process_runs(held->pid) ? "running" : "gone") +
               " session=" + printable(held->session_id) + " started=" + printable(held->started) + "\n";
  }
  if (!listing.empty()) {
    context.say("Perches to take up again (kiv setup <id>):");
    context.print(listing);
  }
  if (!walk.unreached.empty())
    throw ToolError(kExitRefused, unreached_summary(walk, command.name, "perches there are not named"));
  if (listing.empty()) context.say("No perches to resume.");
  return kExitOk;
}

}  // namespace kiv
