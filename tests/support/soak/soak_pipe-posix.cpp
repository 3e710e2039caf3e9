#include <sys/ioctl.h>

#include "soak_pipe.h"

namespace kivtest::soak {

std::optional<std::size_t> unread_bytes(int fd) {
  int count = 0;
  // Linux answers for either end of a pipe; a system that answers only for
  // the read end says 0 or fails, and the soak's settling wait covers it.
  if (::ioctl(fd, FIONREAD, &count) != 0 || count < 0) return std::nullopt;
  return static_cast<std::size_t>(count);
}

}  // namespace kivtest::soak
