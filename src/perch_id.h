// Validation of perch ids and session ids before they become path components.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::size_t kMaxIdLength = 128;

// Returns why `id` cannot name a file inside the data directory, or nothing
// when it can. An id is well-formed UTF-8 of at most kMaxIdLength bytes, not
// "." or "..", without path separators, control characters, white space or
// '=' (a poller's header line "from=<id>" must stay unambiguous), not ending
// in a dot and not a device name of Windows (con, nul, com1, lpt1.txt, ...)
// on any system, so that a data directory can move between systems.
std::optional<std::string> id_problem(std::string_view id);

// Throws ToolError(kExitRefused) naming `what` ("perch id", "session id")
// when `id` is not valid; returns `id` otherwise.
std::string require_valid_id(std::string_view id, std::string_view what);

}  // namespace kiv
