// What the program was started with, as UTF-8: its arguments and its
// environment. The implementation is per platform: POSIX hands them over as
// they are; Windows reads its own UTF-16 command line and environment, since
// the narrow ones there are in the ANSI code page and lose what that cannot
// spell (a data directory under C:\Users\日本, say).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kiv {

// The arguments after the program name.
std::vector<std::string> program_arguments(int argc, char** argv);

// The value of the environment variable `name`; nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kiv
