// `kiv live signoff <true|false> [id]`. The flag comes first and is never
// taken for an id. `true` asks the caller's Psyche for its final context
// save ("INIT_SIGNOFF (<timestamp>)", followed by ": <note>" when standard
// input carries one); the Psyche then exits. `false` withdraws a signoff
// that no Psyche run has picked up yet.
#include "command_args.h"
#include "commands.h"
#include "identity.h"
#include "inbox.h"
#include "perch_record.h"
#include "psyche/psyche_prompt.h"
#include "psyche_link.h"
#include "tool_error.h"

namespace kiv {

namespace {

constexpr std::string_view kSignoff = "INIT_SIGNOFF";

// Removes the caller's pending signoffs from its Psyche's inbox; returns how
// many it removed. One that a poller takes meanwhile is simply gone.
std::size_t withdraw_signoffs(const ToolContext& context, std::string_view self_id) {
  const auto psyche = locate_perch(context.data_dir(), psyche::psyche_id_for(self_id));
  const auto inbox = psyche ? Inbox::open(psyche->opened) : std::nullopt;
  if (!inbox) return 0;
  std::size_t withdrawn = 0;
  for (const std::string& name : inbox->scan().messages) {
    const auto message = inbox->read(name).message;
    if (!message || message->sender != self_id || !message->body.starts_with(kSignoff)) continue;
    if (inbox->remove(name)) ++withdrawn;
  }
  return withdrawn;
}

}  // namespace

int run_live_signoff(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  const std::string& flag = parsed.positionals[0];
  if (flag != "true" && flag != "false")
    throw_usage_error(command, "the first argument must be true or false, not '" + flag + "'");
  const std::string self_id = resolve_own_perch(context, parsed.positional(1), "kiv live signoff " + flag + " <id>");
  require_own_perch(context, command.name, self_id);

  if (flag == "false") {
    const std::size_t withdrawn = withdraw_signoffs(context, self_id);
    context.say(withdrawn > 0 ? "SIGNOFF_WITHDRAWN:" + self_id : "NO_SIGNOFF_PENDING:" + self_id);
    return kExitOk;
  }
  const std::string note = read_input_unless_terminal(context);
  std::string body = std::string(kSignoff) + " (" + utc_timestamp_now() + ")";
  if (!note.empty()) body += ": " + note;
  send_to_psyche(context, command.name, self_id, body);
  return kExitOk;
}

}  // namespace kiv
