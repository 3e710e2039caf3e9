// Handlers of the tool's commands (see command_table.cpp). Each lives in a
// file named after its command.
#pragma once

#include "command_table.h"

namespace kiv {

int run_setup(const ToolContext& context, const Command& command, std::span<const std::string> args);
int run_stop(const ToolContext& context, const Command& command, std::span<const std::string> args);

}  // namespace kiv
