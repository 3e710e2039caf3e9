// The program's environment variables as UTF-8. The implementation is per
// platform: POSIX hands them over as they are; Windows reads its UTF-16
// environment, since the narrow one there is in the ANSI code page and
// loses what that cannot spell (a data directory under C:\Users\日本, say).
#pragma once

#include <optional>
#include <string>

namespace kiv {

// The value of `name`; nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace kiv
