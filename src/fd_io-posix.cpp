/*
 * Wraps POSIX descriptor calls so that reads and writes run to completion, retrying after signals
 * and waiting on non-blocking descriptors, and helps a process cope with closed or broken standard
 * streams.
 */
#include "fd_io.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kiv {

namespace {

// A descriptor the parent left non-blocking said "not now": waits until it
// is ready for `events` (or has an error, which the retried call reports),
// as a blocking call would have. False when even waiting fails.
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  for (;;) {
    if (::poll(&ready, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool not_now(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// A write may take only part of the bytes, so the rest is tried again. On false, some bytes may
// already have gone out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (not_now(errno) && wait_until_ready(fd, POLLOUT)) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_all(int fd) { return read_all(fd, std::string().max_size()); }

std::string read_all(int fd, std::size_t cap) {
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (not_now(errno) && wait_until_ready(fd, POLLIN)) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    // Compares with the room left, so the sum cannot overflow. With a cap of 10 and 8 bytes held,
    // 2 more pass and 3 throw.
    if (static_cast<std::size_t>(n) > cap - data.size())
      throw std::length_error("the input is larger than " + std::to_string(cap) + " bytes");
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool is_open_for_writing(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Asks for no events because poll reports errors and hangups regardless; the zero timeout keeps it
// from blocking.
bool reader_has_gone(int fd) {
  pollfd output{fd, 0, 0};
  return ::poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

// Goes upwards because open returns the lowest free descriptor: with 0 closed, it lands on 0
// itself and needs no dup2.
void reopen_closed_standard_streams() {
  for (const int fd : {0, 1, 2}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// Nothing means the file could not be opened; a read that fails later throws instead.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_all(fd.get());
}

void close_descriptor(int fd) { ::close(fd); }

}  // namespace kiv
