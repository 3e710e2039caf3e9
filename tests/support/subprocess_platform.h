// What the child-process layer asks of the platform beyond starting and
// waiting; implemented in subprocess-<platform>.cpp.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kivtest {

// The suite's own environment, one "NAME=value" entry each.
std::vector<std::string> inherited_environment();

// Whether `entry` sets the variable `name`, compared as the platform does
// (case-insensitively on Windows).
bool environment_entry_names(std::string_view entry, std::string_view name);

// Kills every process of the group a child started by this layer leads (on
// Windows: of the child's Job). Harmless when they are all gone.
void kill_process_group(pid_t pgid);

}  // namespace kivtest
