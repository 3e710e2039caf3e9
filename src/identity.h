// Working out which perch is the caller's own, for commands that act on
// behalf of a perch (deliver, send, reply, reboot, live ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tool_context.h"

namespace kiv {

inline constexpr std::string_view kIdentityError = "Could not determine your perch";

// The caller's perch: `explicit_id` when given (validated), else the perch
// named by the session record of KIV_SESSION_ID. When neither yields one,
// throws ToolError(kExitRefused) with kIdentityError, the reason, and a hint
// showing `explicit_form` (such as "kiv send <to> <from>").
std::string resolve_own_perch(const ToolContext& context, const std::optional<std::string>& explicit_id,
                              std::string_view explicit_form);

}  // namespace kiv
