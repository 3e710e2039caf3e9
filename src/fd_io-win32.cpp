#include "fd_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kiv {

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A pipe whose reader has gone fails with one of these; errno's EPIPE is
// what callers on every platform look at.
int errno_for(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_ACCESS_DENIED: return EBADF;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

}  // namespace

// WriteFile rather than the C runtime's _write: no text-mode translation,
// and "written" means handed to the system.
bool write_all(int fd, std::string_view bytes) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      errno = errno_for(::GetLastError());
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

std::string read_all(int fd) { return read_all(fd, std::string().max_size()); }

std::string read_all(int fd, std::size_t cap) {
  const HANDLE handle = handle_of(fd);
  std::string data;
  if (handle == INVALID_HANDLE_VALUE) return data;
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = ::GetLastError();
      // The writer closed its end of a pipe: end of input.
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return data;
      throw std::system_error(errno_for(error), std::generic_category(), "read");
    }
    if (n == 0) return data;
    if (n > cap - data.size()) throw std::length_error("the input is larger than " + std::to_string(cap) + " bytes");
    data.append(buffer, n);
  }
}

bool is_terminal(int fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle_of(fd), &mode) != 0;
}

// A handle opened without write access, or a pipe whose reader has gone,
// refuses even an empty write.
bool is_open_for_writing(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  return ::WriteFile(handle, "", 0, &written, nullptr) != 0;
}

// A pipe whose reader has gone refuses even an empty write.
bool reader_has_gone(int fd) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  DWORD written = 0;
  return ::WriteFile(handle, "", 0, &written, nullptr) == 0;
}

// Also puts the three streams in binary mode: bodies pass byte for byte,
// never with CR LF translation.
void reopen_closed_standard_streams() {
  for (const int fd : {0, 1, 2}) {
    if (::_get_osfhandle(fd) < 0) {
      const int opened = ::_open("NUL", fd == 2 ? _O_WRONLY : _O_RDONLY);
      if (opened >= 0 && opened != fd) {
        ::_dup2(opened, fd);
        ::_close(opened);
      }
    }
    ::_setmode(fd, _O_BINARY);
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    errno = ENOENT;
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "read " + path.string());
  return text;
}

// Windows has no SIGPIPE: a write to a pipe without a reader fails.
void ignore_broken_pipes() {}

void close_descriptor(int fd) { ::_close(fd); }

}  // namespace kiv
