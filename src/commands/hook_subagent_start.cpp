// The host's SubagentStart hook: gives a starting sub-agent a worker perch
// nested inside its parent's perch.
//
// Exit status: always 0, also when no worker perch is made. A failing hook
// would interrupt the host's sub-agent start, and a sub-agent without a
// worker perch is still a working sub-agent; the reason goes to standard
// error, beginning with "no_parent" when there is no parent perch to nest
// under and with "could not" for every other refusal.
#include <stdexcept>
#include <system_error>
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "fd_io.h"
#include "json_object.h"
#include "message_spool.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "perch_record.h"
#include "session_record.h"
#include "tool_error.h"
#include "worker_perch.h"

namespace kiv {

namespace {

constexpr std::string_view kEventName = "SubagentStart";

// Why no worker perch is made; not an error of the hook.
struct Decline : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An event is a small JSON object; anything larger than a message may be
// is not read whole.
std::string read_event_text(const ToolContext& context) {
  try {
    return read_all(context.in_fd, kMaxMessageBytes);
  } catch (const std::length_error&) {
    throw Decline{"could not read the hook event: standard input is larger than " +
                  std::to_string(kMaxMessageBytes) + " bytes"};
  } catch (const std::system_error& error) {
    throw Decline{"could not read the hook event: " + std::string(error.what())};
  }
}

JsonObject read_event(const ToolContext& context) {
  auto parsed = JsonObject::parse(read_event_text(context));
  auto* event = std::get_if<JsonObject>(&parsed);
  if (const auto* problem = std::get_if<NotAnObject>(&parsed); problem && *problem == NotAnObject::too_deep)
    throw Decline{"could not read the hook event: standard input nests JSON deeper than " +
                  std::to_string(kMaxJsonDepth) + " levels"};
  if (event == nullptr) throw Decline{"could not read the hook event: standard input is not a JSON object"};
  const auto name = event->string("hook_event_name");
  if (name != kEventName)
    throw Decline{"could not use the hook event: \"hook_event_name\" is not \"" + std::string(kEventName) + "\""};
  return std::move(*event);
}

// KIV_PARENT_ID, else the perch of the event's session.
std::string parent_id(const ToolContext& context, const std::optional<std::string>& session_id) {
  if (context.parent_id) {
    if (auto problem = id_problem(*context.parent_id))
      throw Decline{"could not use KIV_PARENT_ID as a parent perch id: " + *problem};
    return *context.parent_id;
  }
  if (!session_id) throw Decline{"no_parent: KIV_PARENT_ID is not set and the event names no session"};
  if (auto problem = id_problem(*session_id))
    throw Decline{"could not use the event's session id: " + *problem};
  SessionLookup lookup = read_session_record(context.data_dir(), *session_id);
  if (!lookup.perch_id) throw Decline{"no_parent: KIV_PARENT_ID is not set and " + lookup.problem};
  return *lookup.perch_id;
}

std::string make_worker(const ToolContext& context) {
  const JsonObject event = read_event(context);
  const auto session_id = event.string("session_id");
  const std::string parent = parent_id(context, session_id);

  const auto perch = locate_perch(context.data_dir(), parent);
  if (!perch) throw Decline{"no_parent: there is no perch '" + parent + "'"};
  if (!perch_is_live(*perch)) throw Decline{"no_parent: the parent perch '" + parent + "' is not live"};
  const ParsedRecord record = read_perch_record(*perch);
  const auto* held = std::get_if<PerchRecord>(&record);
  if (held == nullptr) throw Decline{"could not read the parent's record: " + std::get<RecordProblem>(record).what};

  const bool event_session_usable = session_id && !id_problem(*session_id);
  return create_worker_perch(*perch, *held, event_session_usable ? *session_id : held->session_id).id;
}

}  // namespace

int run_hook_subagent_start(const ToolContext& context, const Command& command, const CommandArgs&) {
  const std::string prefix = "kiv " + std::string(command.name) + ": ";
  try {
    context.say("WORKER:" + make_worker(context));
  } catch (const Decline& decline) {
    context.say(prefix + decline.what() + "; no worker perch created");
  } catch (const std::exception& error) {
    context.say(prefix + "could not create a worker perch: " + error.what());
  }
  return kExitOk;
}

}  // namespace kiv
