#include <io.h>
#include <windows.h>

#include "soak_pipe.h"

namespace kivtest::soak {

// The read end of an anonymous pipe can be peeked at; the write end cannot
// be asked how much its reader left (Windows refuses; a peek that answers
// there says 0, what its own end could read, and the soak's settling wait
// covers it as for a refusal).
std::optional<std::size_t> unread_bytes(int fd) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (pipe == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD available = 0;
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
  return static_cast<std::size_t>(available);
}

}  // namespace kivtest::soak
