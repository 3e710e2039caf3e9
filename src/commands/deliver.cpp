#include "command_args.h"
#include "commands.h"
#include "identity.h"
#include "message_input.h"
#include "message_spool.h"
#include "perch_id.h"
#include "tool_error.h"

namespace kiv {

namespace {

constexpr std::string_view kSendForm = "kiv send <to> <from>";

// deliver and send: the body on standard input goes to the perch <to>,
// signed with the caller's own perch. The caller's identity is settled
// before the target is looked up, so a caller who cannot be identified
// learns that first, whatever the target.
int send_from_stdin(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  const std::string from = resolve_own_perch(context, parsed.positional(1), kSendForm);
  const std::string to = require_valid_id(parsed.positionals[0], "target perch id");
  const auto target = locate_perch(context.data_dir(), to);
  if (!target) throw ToolError(kExitRefused, "NO_PERCH:" + to);
  const bool deferred = parsed.has("--deferred");
  const std::string call = "kiv " + std::string(command.name) + " " + to + " " + from + (deferred ? " --deferred" : "");
  spool_message(*target, from, read_message_body(context, command, call), deferred, &context);
  context.say("SENT:" + to);
  return kExitOk;
}

}  // namespace

int run_deliver(const ToolContext& context, const Command& command, const CommandArgs& args) {
  return send_from_stdin(context, command, args);
}

int run_send(const ToolContext& context, const Command& command, const CommandArgs& args) {
  return send_from_stdin(context, command, args);
}

}  // namespace kiv
