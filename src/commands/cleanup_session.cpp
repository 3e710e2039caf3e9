// `kiv cleanup-session`: the host's SessionEnd hook. Stops every perch of
// the session in KIV_SESSION_ID (its agent's perch and its workers) and
// removes the session record, once every one of them has stopped. Messages
// stay in the inboxes.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "perch_paths.h"
#include "perch_record.h"
#include "session_record.h"
#include "tool_error.h"

namespace kiv {

int run_cleanup_session(const ToolContext& context, const Command& command, const CommandArgs&) {
  if (!context.session_id) {
    context.say("KIV_SESSION_ID is not set: no session to clean up.");
    return kExitOk;
  }
  const std::string session = require_valid_id(*context.session_id, "session id");
  const SessionLookup lookup = read_session_record(context.data_dir(), session);

  bool did_something = false;
  std::size_t failed = 0;
  const PerchWalk walk = walk_perches(context, command.name);
  for (const PerchPaths& perch : walk.perches) {
    const ParsedRecord record = read_perch_record(perch);
    const auto* held = std::get_if<PerchRecord>(&record);
    const bool of_session = (held != nullptr && held->session_id == session) || perch.id == lookup.perch_id;
    if (!of_session) continue;
    try {
      if (const auto dir = open_perch_dir(perch); dir && stop_perch(*dir)) {
        context.say("STOPPED:" + perch.id);
        did_something = true;
      }
    } catch (const std::exception& error) {
      context.say("kiv cleanup-session: could not stop " + perch.id + ": " + error.what());
      ++failed;
    }
  }
  // The record stays while a perch of the session still runs, or may (in a
  // place that could not be listed), so that the hook can be run again once
  // what stopped it is mended.
  if (!walk.unreached.empty())
    throw ToolError(kExitRefused,
                    unreached_summary(walk, command.name, "perches of session " + session +
                                                              " there may still be set up; the session record stays"));
  if (failed > 0)
    throw ToolError(kExitRefused, "kiv cleanup-session: " + std::to_string(failed) + " perch(es) of session " +
                                      session + " could not be stopped; the session record stays");
  try {
    if (remove_session_record(context.data_dir(), session)) {
      context.say("SESSION_ENDED:" + session);
      did_something = true;
    }
  } catch (const std::exception& error) {
    throw ToolError(kExitRefused, "cannot remove the session record of " + session + ": " + error.what());
  }
  if (!did_something) context.say("Nothing to clean up for session " + session + ".");
  return kExitOk;
}

}  // namespace kiv
