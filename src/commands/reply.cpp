#include "command_args.h"
#include "commands.h"
#include "identity.h"
#include "message_input.h"
#include "inbox.h"
#include "perch_id.h"
#include "tool_error.h"

namespace kiv {

// A reply goes only to a perch that has written to the replier: the body on
// standard input is delivered to <to>, signed with the replier's perch.
int run_reply(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  const std::string me = resolve_own_perch(context, parsed.positional(1), "kiv reply <to> <my_id>");
  const std::string to = require_valid_id(parsed.positionals[0], "perch id");
  const auto own = locate_perch(context.data_dir(), me);
  if (!own || !has_heard_from(own->opened, to))
    throw ToolError(kExitRefused, "NO_MESSAGES:" + to + " (" + me + " has received nothing from " + to + ")");
  const auto target = locate_perch(context.data_dir(), to);
  if (!target) throw ToolError(kExitRefused, "NO_PERCH:" + to);
  spool_message(*target, me, read_message_body(context, command, "kiv reply " + to + " " + me), /*deferred=*/false, &context);
  context.say("REPLIED:" + to);
  return kExitOk;
}

}  // namespace kiv
