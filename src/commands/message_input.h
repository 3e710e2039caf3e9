// The body of a message, read from standard input by the commands that send
// one (deliver, send, reply, live commune).
#pragma once

#include <string>
#include <string_view>

#include "command_table.h"
#include "tool_context.h"

namespace kiv {

// Standard input to its end. When it is a terminal, says first on standard
// error that kiv waits for the message there, and how to end it. An empty
// body is refused (exit 1): nothing is sent, and the error shows `call`
// with a message on standard input.
std::string read_message_body(const ToolContext& context, const Command& command, std::string_view call);

}  // namespace kiv
