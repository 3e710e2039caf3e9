// Finds the command named by the arguments and runs it, turning every
// refusal and unexpected error into a message on standard error and an exit
// status.
#pragma once

#include <span>
#include <string>

#include "tool_context.h"

namespace kiv {

// `args` are the arguments after the program name.
int run_tool(const ToolContext& context, std::span<const std::string> args);

}  // namespace kiv
