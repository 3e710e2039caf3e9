// The walk over every perch that list, stop --all, session-resume and
// cleanup-session share: what the scan passed over (a link or other file
// where a perch's own entry belongs) is said on standard error, one line
// each, and left to kiv doctor.
#pragma once

#include <string_view>
#include <vector>

#include "perch_paths.h"
#include "tool_context.h"

namespace kiv {

std::vector<PerchPaths> walk_perches(const ToolContext& context, std::string_view command_name);

}  // namespace kiv
