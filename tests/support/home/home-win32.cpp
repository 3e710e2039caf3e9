/*
 * Finds the user's temporary directory, creates uniquely named directories in it and supplies the
 * process id. Failures come back as error codes, and uniqueness rests on CreateDirectoryW refusing
 * a name that exists.
 */
#include "home_platform.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "text/text-win32.h"

namespace kivtest {
namespace fs = std::filesystem;

fs::path temporary_directory(std::error_code& error) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    error = {static_cast<int>(::GetLastError()), std::system_category()};
    return {};
  }
  fs::path base(std::wstring(buffer, length));
  const fs::file_status status = fs::status(base, error);
  if (!error && !fs::is_directory(status)) error = std::make_error_code(std::errc::not_a_directory);
  return base;
}

// The directory is created under the user's own temporary directory, whose
// access control list already keeps other users out.
std::error_code create_unique_directory(const fs::path& base, std::string_view prefix, fs::path& created) {
  // Shared by all threads of the process, so two simultaneous calls get different numbers.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Process 4120, counter 3 and 5000123 ticks give the suffix 4120.3.123.
    const std::string suffix = std::to_string(::GetCurrentProcessId()) + "." + std::to_string(counter++) + "." +
                               std::to_string(::GetTickCount64() % 1000000);
    const fs::path candidate = base / wide_from_utf8(std::string(prefix) + suffix);
    if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
      created = candidate;
      return {};
    }
    // Only a name collision is worth another attempt; another error would most likely repeat, so
    // it is returned at once.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return std::make_error_code(std::errc::file_exists);
}

long long current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace kivtest
