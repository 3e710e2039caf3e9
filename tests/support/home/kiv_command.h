// The command builder for the tool under test: KIV_BIN, run in a test home.
#pragma once

#include <filesystem>

#include "process/subprocess.h"

namespace kivtest {

// A command for KIV_BIN with HOME, USERPROFILE and YRT_HOME pointing into `home`.
Command kiv_command(const std::filesystem::path& home);

// The same program and environment, for a command the test drives itself.
Command kiv_background_command(const std::filesystem::path& home);

}  // namespace kivtest
