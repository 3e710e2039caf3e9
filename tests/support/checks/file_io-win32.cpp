#include "file_io.h"

#include <windows.h>

#include "check.h"
#include "text/text-win32.h"

namespace kivtest {
namespace {

std::error_code last_error() {
  const DWORD error = ::GetLastError();
  // A missing file reads as on POSIX, so the suite's messages stay the same.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {static_cast<int>(error), std::system_category()};
}

struct FileHandle {
  HANDLE handle;
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

}  // namespace

std::error_code try_write_file(const std::filesystem::path& file, std::string_view content) {
  const FileHandle out{::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (out.handle == INVALID_HANDLE_VALUE) return last_error();
  while (!content.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
    if (!::WriteFile(out.handle, content.data(), chunk, &written, nullptr)) return last_error();
    content.remove_prefix(written);
  }
  return {};
}

std::error_code read_file_bytes(const std::filesystem::path& file, std::string& text) {
  const FileHandle in{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (in.handle == INVALID_HANDLE_VALUE) return last_error();
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(in.handle, buffer, sizeof buffer, &got, nullptr)) {
    if (got == 0) return {};
    text.append(buffer, got);
  }
  return last_error();
}

std::string path_bytes(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

}  // namespace kivtest
