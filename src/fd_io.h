// Whole-buffer reads and writes on raw file descriptors. Output goes through
// write(2) rather than stdio so that "written" always means "handed to the
// kernel": the poller relies on that before it removes a message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Writes every byte, retrying short writes and EINTR. Returns false on error
// (errno tells which).
bool write_all(int fd, std::string_view bytes);

// Reads until end of input. Throws std::system_error on a read error.
std::string read_all(int fd);

// The whole content of a regular file, or nothing when it cannot be opened
// (errno tells why). Throws std::system_error on a read error after opening.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Closes a descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace kiv
