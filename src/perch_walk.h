// The walk over every perch that list, stop --all, session-resume and
// cleanup-session share: what the scan passed over (a link or other file
// where a perch's own entry belongs) is said on standard error, one line
// each, and left to kiv doctor. A directory that could not be listed, or
// that another user controls, is said too and kept in `unreached`: the
// command goes on with what it reached and then fails naming it, since
// what is there is unknown, not "nothing".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "perch_paths.h"
#include "tool_context.h"

namespace kiv {

struct PerchWalk {
  std::vector<PerchPaths> perches;
  std::vector<std::string> unreached;
};

PerchWalk walk_perches(const ToolContext& context, std::string_view command_name);

// "kiv <command>: could not list N place(s) of the data directory (named
// above); <consequence>", for the command's final refusal.
std::string unreached_summary(const PerchWalk& walk, std::string_view command_name, std::string_view consequence);

}  // namespace kiv
