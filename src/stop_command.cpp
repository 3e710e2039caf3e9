/*
 * Stops one perch by id, or with --all each perch listed for the data directory, and reports
 * through STOPPED markers. Both ways share one helper, which stops the perch before it counts the
 * messages still waiting. Wrong usage throws before a perch is stopped.
 */
#include "command_args.h"
#include "commands.h"
#include "message_spool.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "tool_error.h"

namespace kiv {

namespace {

void report_stopped(const ToolContext& context, const PerchPaths& perch) {
  stop_perch(perch);
  context.say("STOPPED:" + perch.id);
  // The messages are counted, not removed, and the line is left out when there are none.
  if (const auto waiting = pending_message_names(perch).size(); waiting > 0)
    context.say(std::to_string(waiting) + " message(s) stay in the inbox of " + perch.id + " for its next poller");
}

}  // namespace

// Stopping is idempotent: an unknown id is reported as stopped too, since
// the caller's goal (no listener on that id) holds.
int run_stop(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  const CommandArgs parsed = parse_command_args(command, args, {.max_positionals = 1, .flags = {"--all"}});
  if (parsed.has("--all")) {
    if (!parsed.positionals.empty()) throw_usage_error(command, "give either an id or --all");
    for (const PerchPaths& perch : all_perches(context.data_dir())) report_stopped(context, perch);
    // Follows the loop, so it is said even when there are no perches, but not when stopping one of
    // them throws.
    context.say("STOPPED:all");
    return kExitOk;
  }
  if (parsed.positionals.empty()) throw_usage_error(command, "missing argument");
  const std::string id = require_valid_id(parsed.positionals[0], "perch id");
  if (const auto perch = locate_perch(context.data_dir(), id)) {
    report_stopped(context, *perch);
  } else {
    context.say("STOPPED:" + id + " (there was no such perch)");
  }
  return kExitOk;
}

}  // namespace kiv
