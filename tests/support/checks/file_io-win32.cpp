/*
 * Implements the file helpers on the Win32 API, turning the thread's last error into a
 * std::error_code. The helpers that inspect, list or remove entries first pass their path through
 * long_path_form, so that they reach entries beyond MAX_PATH; reading and writing open the path as
 * given. remove_tree calls itself for children and relies on last_error mapping a missing entry to
 * a portable code.
 */
#include "file_io.h"

#include <windows.h>

#include "check.h"
#include "text/text-win32.h"

namespace kivtest {
namespace {

std::error_code last_error() {
  // Later system calls may overwrite this value, so callers ask for it right after the call that
  // failed.
  const DWORD error = ::GetLastError();
  // A missing file reads as on POSIX, so the suite's messages stay the same.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    // remove_tree compares against this condition to treat a missing path as success.
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  return {static_cast<int>(error), std::system_category()};
}

// Closes the handle on every return path. CreateFileW reports failure as INVALID_HANDLE_VALUE, not
// null, hence the test in the destructor.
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
    // WriteFile counts in a 32-bit DWORD, so a larger size must be split before the cast. With the
    // cap of 1048576, content of 2500000 bytes is offered as 1048576, 1048576 and 402848.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
    if (!::WriteFile(out.handle, content.data(), chunk, &written, nullptr)) return last_error();
    content.remove_prefix(written);
  }
  return {};
}

std::error_code read_file_bytes(const std::filesystem::path& file, std::string& text) {
  // Sharing all three kinds of access lets a file be read while another process still has it open
  // for writing.
  const FileHandle in{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (in.handle == INVALID_HANDLE_VALUE) return last_error();
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(in.handle, buffer, sizeof buffer, &got, nullptr)) {
    // A successful read of zero bytes marks the end of the file; a failed read leaves the loop
    // instead.
    if (got == 0) return {};
    text.append(buffer, got);
  }
  return last_error();
}

std::string path_bytes(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

std::filesystem::path long_path_form(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  // A path already in this form must not be prefixed again, so applying the function twice is
  // harmless.
  if (native.starts_with(L"\\\\?\\")) return path;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  // The system takes an extended-length path as it is: no / for \\, no . or ..
  absolute = absolute.lexically_normal().make_preferred();
  const std::wstring& full = absolute.native();
  // \\server\share becomes \\?\UNC\server\share.
  if (full.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  // For example, C:\a\.\b/c becomes \\?\C:\a\b\c.
  return std::filesystem::path(L"\\\\?\\" + full);
}

std::error_code entry_facts(const std::filesystem::path& path, EntryFacts& facts) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(long_path_form(path).c_str(), GetFileExInfoStandard, &data)) return last_error();
  // Tested before the directory bit, because a link to a directory carries both and must count as
  // a link.
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    facts.type = std::filesystem::file_type::symlink;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.type = std::filesystem::file_type::directory;
  } else {
    facts.type = std::filesystem::file_type::regular;
    // The size arrives in two 32-bit halves: high 1 and low 5 give 4294967297 - 1 + 5 =
    // 4294967301. Widening before the shift keeps the high half.
    facts.size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return {};
}

std::error_code directory_names(const std::filesystem::path& dir, std::vector<std::filesystem::path>& names) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((long_path_form(dir) / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return last_error();
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (::FindNextFileW(search, &found));
  // The loop ends both at the last entry and on failure, and only the last error tells them apart;
  // it is read before FindClose can change it.
  const std::error_code error = ::GetLastError() == ERROR_NO_MORE_FILES ? std::error_code{} : last_error();
  ::FindClose(search);
  return error;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  const std::filesystem::path full = long_path_form(path);
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const std::error_code error = last_error();
    return error == std::errc::no_such_file_or_directory ? std::error_code{} : error;
  }
  // A link or junction is removed itself, never descended into.
  const bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(full.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return ::DeleteFileW(full.c_str()) ? std::error_code{} : last_error();
  }
  std::error_code first;
  // A directory link skips this block and goes straight to RemoveDirectoryW, which takes away the
  // link alone.
  if (!link) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW((full / L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // Siblings are still removed after a failure, and the first error is kept. It names the
        // cause, whereas the parent's own removal would then only say that the directory is not
        // empty.
        if (const std::error_code error = remove_tree(full / name); error && !first) first = error;
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
  }
  if (!::RemoveDirectoryW(full.c_str()) && !first) first = last_error();
  return first;
}

}  // namespace kivtest
