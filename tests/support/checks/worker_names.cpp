#include "worker_names.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "file_io.h"
#include "text/utf8.h"

namespace kivtest {
namespace fs = std::filesystem;

bool is_worker_name(std::string_view name, std::string_view parent) {
  if (!name.starts_with(parent)) return false;
  name.remove_prefix(parent.size());
  if (!name.starts_with("-w")) return false;
  name.remove_prefix(2);
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_worker_entry(const fs::path& dir, std::string_view parent) {
  // Through file_io.h: a worker's directory may lie deeper than MAX_PATH.
  std::vector<fs::path> names;
  static_cast<void>(directory_names(dir, names));
  for (const fs::path& entry : names) {
    // The raw bytes of the name: a name that is not valid UTF-8 never counts.
    const std::string name = entry.string();
    if (is_valid_utf8(name) && is_worker_name(name, parent)) return true;
  }
  return false;
}

}  // namespace kivtest
