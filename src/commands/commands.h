// Handlers of the tool's commands (see command_table.cpp). Each lives in a
// file named after its command.
#pragma once

#include "command_table.h"

namespace kiv {

// The signature has to stay that of CommandHandler, because the table stores these functions as
// pointers of that type. `args` has been parsed by the command's shape, so a handler can count on
// the minimum number of positionals being there.
int run_setup(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_stop(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_list(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_session_resume(const ToolContext& context, const Command& command, const CommandArgs& args);
// Takes no arguments, and its definition leaves the last parameter unnamed. Having nothing to
// clean up is a success; a perch that could not be stopped makes it throw and keeps the session
// record.
int run_cleanup_session(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_reboot(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_live_commune(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_live_psyche_download(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_live_signoff(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_hook_subagent_start(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_doctor(const ToolContext& context, const Command& command, const CommandArgs& args);
// The word after --period arrives in args.option_value as unchecked text, and is absent when the
// option was not given.
int run_psyche_prompt(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_deliver(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_send(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_poll(const ToolContext& context, const Command& command, const CommandArgs& args);
int run_reply(const ToolContext& context, const Command& command, const CommandArgs& args);

}  // namespace kiv
