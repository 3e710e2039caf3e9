#include "command_args.h"
#include "commands.h"
#include "inbox.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "perch_paths.h"
#include "tool_error.h"

namespace kiv {

namespace {

// Stops `perch` and says so; says what could not be done instead, and
// returns false, when its ready marker stays.
bool report_stopped(const ToolContext& context, const PerchPaths& perch) {
  std::optional<RoomDir> dir;
  try {
    dir = open_perch_dir(perch);
    if (dir) stop_perch(*dir);
  } catch (const std::exception& error) {
    context.say("kiv stop: could not stop " + perch.id + ": " + error.what());
    return false;
  }
  context.say("STOPPED:" + perch.id);
  if (const auto waiting = dir ? pending_message_count(*dir).value_or(0) : 0; waiting > 0)
    context.say(std::to_string(waiting) + " message(s) stay in the inbox of " + perch.id + " for its next poller");
  return true;
}

}  // namespace

// Stopping is idempotent: an unknown id is reported as stopped too, since
// the caller's goal (no listener on that id) holds. A perch whose ready
// marker cannot be removed is not stopped, and the exit status says so.
int run_stop(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  if (parsed.has("--all")) {
    if (!parsed.positionals.empty()) throw_usage_error(command, "give either an id or --all");
    std::size_t failed = 0;
    const PerchWalk walk = walk_perches(context, command.name);
    for (const PerchPaths& perch : walk.perches)
      if (!report_stopped(context, perch)) ++failed;
    const std::string not_stopped = "kiv stop --all: " + std::to_string(failed) + " perch(es) could not be stopped";
    if (!walk.unreached.empty()) {
      if (failed > 0) context.say(not_stopped);
      throw ToolError(kExitRefused, unreached_summary(walk, "stop --all", "perches there may still be set up"));
    }
    if (failed > 0) throw ToolError(kExitRefused, not_stopped);
    context.say("STOPPED:all");
    return kExitOk;
  }
  if (parsed.positionals.empty()) throw_missing_argument(command, 0);
  const std::string id = require_valid_id(parsed.positionals[0], "perch id");
  if (const auto perch = locate_perch(context.data_dir(), id)) {
    if (!report_stopped(context, *perch)) return kExitRefused;
  } else {
    context.say("STOPPED:" + id + " (there was no such perch)");
  }
  return kExitOk;
}

}  // namespace kiv
