// `kiv cleanup-session`: the host's SessionEnd hook. Stops every perch of
// the session in KIV_SESSION_ID (its agent's perch and its workers) and
// removes the session record. Messages stay in the inboxes.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "perch_record.h"
#include "session_record.h"
#include "tool_error.h"

namespace kiv {

int run_cleanup_session(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  parse_command_args(command, args, {});
  if (!context.session_id) {
    context.say("KIV_SESSION_ID is not set: no session to clean up.");
    return kExitOk;
  }
  const std::string session = require_valid_id(*context.session_id, "session id");
  const SessionLookup lookup = read_session_record(context.data_dir(), session);

  bool did_something = false;
  for (const PerchPaths& perch : all_perches(context.data_dir())) {
    const ParsedRecord record = read_perch_record(perch.record());
    const auto* held = std::get_if<PerchRecord>(&record);
    const bool of_session = (held != nullptr && held->session_id == session) || perch.id == lookup.perch_id;
    if (of_session && stop_perch(perch)) {
      context.say("STOPPED:" + perch.id);
      did_something = true;
    }
  }
  std::error_code error;
  if (std::filesystem::remove(session_record_path(context.data_dir(), session), error)) {
    context.say("SESSION_ENDED:" + session);
    did_something = true;
  } else if (error) {
    throw ToolError(kExitRefused, "cannot remove the session record of " + session + ": " + error.message());
  }
  if (!did_something) context.say("Nothing to clean up for session " + session + ".");
  return kExitOk;
}

}  // namespace kiv
