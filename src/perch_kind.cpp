/*
 * Tells worker perches by their directory, their id or the state in their record.
 */
#include "perch_kind.h"

#include <variant>

namespace kiv {

bool is_nested_worker(const PerchPaths& perch) { return perch.dir.parent_path().filename() == "nested"; }

bool is_worker_perch(const PerchPaths& perch, const ParsedRecord& record) {
  if (is_nested_worker(perch) || worker_parent(perch.id)) return true;
  // Null when the record could not be read; such a perch counts as a worker by place or name
  // alone.
  const auto* held = std::get_if<PerchRecord>(&record);
  return held != nullptr && held->state == "working";
}

}  // namespace kiv
