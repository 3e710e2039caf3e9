/*
 * Implements descriptor input and output on POSIX calls, looping until a buffer is written, input
 * ends or an error stops it. read_file hands its opened descriptor to a UniqueFd, so it is closed
 * even when read_all throws.
 */
#include "fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kiv {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before any byte was taken, so the same range is tried again.
      if (errno == EINTR) continue;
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
      throw std::system_error(errno, std::generic_category(), "read");
    }
    // Checked before appending, so data stays within cap and the subtraction cannot wrap. Input of
    // exactly cap bytes passes; one more throws.
    if (static_cast<std::size_t>(n) > cap - data.size())
      throw std::length_error("the input is larger than " + std::to_string(cap) + " bytes");
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

bool is_open_for_writing(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // The access mode is a field of values, not independent bits, so it is masked with O_ACCMODE
  // before comparing; a closed descriptor gives negative flags.
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void reopen_closed_standard_streams() {
  for (const int fd : {0, 1, 2}) {
    // errno is looked at only when fcntl failed; EBADF is the one failure that means the stream is
    // closed.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_all(fd.get());
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

}  // namespace kiv
