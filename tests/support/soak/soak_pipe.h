// What the soak asks of a pipe beyond the child-process layer.
#pragma once

#include <cstddef>
#include <optional>

namespace kivtest::soak {

// How many bytes written to the pipe of `fd` (either end) its reader has not
// read yet; nullopt where the platform cannot tell (the soak then waits a
// while instead).
std::optional<std::size_t> unread_bytes(int fd);

}  // namespace kivtest::soak
