// What the `live` commands share: the caller's own perch and its Psyche's.
#pragma once

#include <string>
#include <string_view>

#include "perch_paths.h"
#include "tool_context.h"

namespace kiv {

// The existing perch `self_id`; refuses with "NO_PERCH:<id>" when missing.
PerchPaths require_own_perch(const ToolContext& context, std::string_view command_name, std::string_view self_id);

// Spools `body` from `self_id` to the Psyche perch `<self_id>-psyche` and
// reports "SENT:<psyche id>"; refuses with "NO_PERCH:<psyche id>" when no
// Psyche perch exists.
void send_to_psyche(const ToolContext& context, std::string_view command_name, std::string_view self_id,
                    std::string_view body);

// Standard input to its end, or nothing when it is a terminal: a command
// must not sit waiting for text that nobody is going to type.
std::string read_input_unless_terminal(const ToolContext& context);

}  // namespace kiv
