// Whole-buffer reads and writes on raw file descriptors. Output goes through
// write(2) rather than stdio so that "written" always means "handed to the
// kernel": the poller relies on that before it removes a message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Writes every byte, retrying short writes and EINTR. A descriptor that
// the parent left non-blocking is waited on until it takes more, so a
// message is never cut short. Returns false on error (errno tells which).
bool write_all(int fd, std::string_view bytes);

// Reads until end of input, waiting on a non-blocking descriptor as on a
// blocking one. Throws std::system_error on a read error.
std::string read_all(int fd);

// Reads until end of input; throws std::length_error when there is more
// than `cap` bytes.
std::string read_all(int fd, std::size_t cap);

// The whole content of a file outside the data directory (/proc, say), or
// nothing when it cannot be opened (errno tells why). Throws
// std::system_error on a read error after opening.
std::optional<std::string> read_file(const std::filesystem::path& path);

bool is_terminal(int fd);

// Whether `fd` is open and a write to it can succeed as far as its access
// mode goes.
bool is_open_for_writing(int fd);

// Whether the reader of the pipe or socket `fd` writes to has gone (a
// write would fail); false for anything else.
bool reader_has_gone(int fd);

// Opens /dev/null on each of standard input, output and error that is
// closed, before anything else is opened, so that no file the tool opens
// later becomes one of them. A closed standard output is reopened read-only:
// writing to it fails, as it did, instead of vanishing.
void reopen_closed_standard_streams();

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process (SIGPIPE on POSIX): what a command did, and its exit
// status, never depend on whether anyone still reads its standard error.
void ignore_broken_pipes();

// close(2), or the C runtime's _close on Windows.
void close_descriptor(int fd);

// Closes a descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close_descriptor(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close_descriptor(fd_);
      fd_ = other.release();
    }
    return *this;
  }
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
