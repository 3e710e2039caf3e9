// A pipe between a test and a kiv it started (a poller's output read as it
// comes, a body written late, a reader that never reads), and a bounded read
// of its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "fd_io.h"

namespace kiv::testing {

// A pipe whose ends close themselves.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Reads `fd` until end of file or until `limit` passes, whichever is first.
inline std::string read_until_eof(int fd, std::chrono::milliseconds limit, bool* reached_eof = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  for (;;) {
    // A limit of 0 still takes what is there already.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 0) break;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (reached_eof != nullptr) *reached_eof = true;
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(n));
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (reached_eof != nullptr) *reached_eof = false;
  return data;
}

}  // namespace kiv::testing
