#include "soak_pipe.h"

namespace kivtest::soak {

// An anonymous pipe's write end cannot be asked how much its reader left.
std::optional<std::size_t> unread_bytes(int) { return std::nullopt; }

}  // namespace kivtest::soak
