// A kiv call run the way an agent host runs its hooks and an agent its
// commands: through a shell of its own, which ends with the call. The
// perch or worker such a call records as its holder is that shell's, gone
// once the call is.
#pragma once

#include <filesystem>
#include <string_view>

#include "process/subprocess.h"

namespace kivtest::soak {

// The tool under test with `arguments` (words for a POSIX shell, already
// quoted), in `home` as kiv_command runs it, through a shell that outlives
// the call only by its exit.
Command host_shell_command(const std::filesystem::path& home, std::string_view arguments);

}  // namespace kivtest::soak
