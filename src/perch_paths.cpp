#include "perch_paths.h"

#include <algorithm>
#include <system_error>
#include <variant>

#include "perch_id.h"
#include "perch_record.h"
#include "process_liveness.h"

namespace kiv {

namespace fs = std::filesystem;

fs::path kivery_dir(const fs::path& data_dir) { return data_dir / "kivery"; }

fs::path sessions_dir(const fs::path& data_dir) { return data_dir / "sessions"; }

PerchPaths top_level_perch(const fs::path& data_dir, std::string_view id) {
  return PerchPaths{std::string(id), kivery_dir(data_dir) / id};
}

std::optional<std::string> worker_parent(std::string_view id) {
  const auto marker = id.rfind("-w");
  if (marker == std::string_view::npos || marker == 0 || marker + 2 == id.size()) return std::nullopt;
  const auto number = id.substr(marker + 2);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(id.substr(0, marker));
}

namespace {

bool is_existing_directory(const fs::path& path) {
  std::error_code ignored;
  return fs::is_directory(path, ignored);
}

// Perch directories directly inside `parent`, sorted by name.
std::vector<PerchPaths> perches_in(const fs::path& parent) {
  std::vector<PerchPaths> found;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!id_problem(name) && is_existing_directory(it->path())) found.push_back(PerchPaths{name, it->path()});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return found;
}

void collect_with_workers(const fs::path& parent, std::vector<PerchPaths>& out) {
  for (auto& perch : perches_in(parent)) {
    const fs::path nested = perch.nested();
    out.push_back(std::move(perch));
    collect_with_workers(nested, out);
  }
}

}  // namespace

std::optional<PerchPaths> locate_perch(const fs::path& data_dir, std::string_view id) {
  PerchPaths flat = top_level_perch(data_dir, id);
  if (is_existing_directory(flat.dir)) return flat;
  const auto parent_id = worker_parent(id);
  if (!parent_id) return std::nullopt;
  const auto parent = locate_perch(data_dir, *parent_id);
  if (!parent) return std::nullopt;
  PerchPaths worker{std::string(id), parent->nested() / id};
  if (is_existing_directory(worker.dir)) return worker;
  return std::nullopt;
}

std::vector<PerchPaths> all_perches(const fs::path& data_dir) {
  std::vector<PerchPaths> perches;
  collect_with_workers(kivery_dir(data_dir), perches);
  return perches;
}

bool perch_is_live(const PerchPaths& perch) {
  std::error_code ignored;
  if (!fs::exists(perch.ready(), ignored)) return false;
  const ParsedRecord record = read_perch_record(perch.record());
  const auto* held = std::get_if<PerchRecord>(&record);
  return held != nullptr && process_runs(held->pid);
}

}  // namespace kiv
