#include "home_platform.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kivtest {
namespace fs = std::filesystem;

// The directory std::filesystem::temp_directory_path names, checked the same
// way with every standard library (libc++ calls a missing one "not a
// directory", libstdc++ "no such file").
fs::path temporary_directory(std::error_code& error) {
  fs::path base = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      base = value;
      break;
    }
  }
  const fs::file_status status = fs::status(base, error);
  if (!error && !fs::is_directory(status)) error = std::make_error_code(std::errc::not_a_directory);
  return base;
}

std::error_code create_unique_directory(const fs::path& base, std::string_view prefix, fs::path& created) {
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {errno, std::generic_category()};
  created = pattern;
  return {};
}

long long current_process_id() { return ::getpid(); }

}  // namespace kivtest
