#include "perch_paths.h"

#include <algorithm>

#include "perch_id.h"
#include "utf8_path.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Workers of workers of ... : kiv nests one level; anything deeper than
// this is not followed.
constexpr int kMaxNesting = 8;

// What each of a perch's own entries must be.
constexpr std::pair<std::string_view, EntryKind> kPerchEntries[] = {
    {kRecordFile, EntryKind::regular},   {kReadyFile, EntryKind::regular},
    {kInboxDir, EntryKind::directory},   {kIncomingDir, EntryKind::directory},
    {kSendersDir, EntryKind::directory}, {kNestedDir, EntryKind::directory},
};

std::string misplaced(const fs::path& path, EntryKind found, EntryKind wanted) {
  return path.string() + ": " + std::string(describe(found)) + " where kiv expects " + std::string(describe(wanted));
}

void scan_level(const RoomDir& holder, const fs::path& root, int depth, PerchScan& scan) {
  for (const DirEntry& entry : holder.list()) {
    if (id_problem(entry.name)) continue;
    const fs::path path = path_below(holder.path(), entry.name);
    if (entry.kind != EntryKind::directory) {
      scan.problems.push_back(misplaced(path, entry.kind, EntryKind::directory));
      continue;
    }
    std::optional<RoomDir> dir;
    try {
      dir = holder.sub(entry.name, false);
    } catch (const RoomError& error) {
      scan.problems.push_back(error.what());
    }
    if (!dir) continue;
    scan.perches.push_back(PerchPaths{entry.name, path, root});
    for (const auto& [name, wanted] : kPerchEntries) {
      const EntryKind found = dir->kind(name);
      if (found != EntryKind::missing && found != wanted) scan.problems.push_back(misplaced(path_below(path, name), found, wanted));
    }
    if (dir->kind(kNestedDir) != EntryKind::directory) continue;
    if (depth >= kMaxNesting) {
      scan.problems.push_back((path / kNestedDir).string() + ": nested too deep; not followed");
      continue;
    }
    try {
      if (const auto nested = dir->sub(kNestedDir, false)) scan_level(*nested, root, depth + 1, scan);
    } catch (const RoomError& error) {
      scan.problems.push_back(error.what());
    }
  }
}

}  // namespace

std::optional<RoomDir> open_perch_dir(const PerchPaths& perch, bool create) {
  const auto root = RoomDir::open_root(perch.root, create);
  if (!root) return std::nullopt;
  return root->descend(perch.dir.lexically_relative(perch.root), create);
}

RoomDir require_perch_dir(const PerchPaths& perch) {
  auto dir = open_perch_dir(perch);
  if (!dir) throw RoomError("the perch directory " + perch.dir.string() + " has gone");
  return std::move(*dir);
}

PerchPaths top_level_perch(const fs::path& data_dir, std::string_view id) {
  return PerchPaths{std::string(id), path_below(data_dir / kKiveryDir, id), data_dir};
}

std::optional<std::string> worker_parent(std::string_view id) {
  const auto marker = id.rfind("-w");
  if (marker == std::string_view::npos || marker == 0 || marker + 2 == id.size()) return std::nullopt;
  const auto number = id.substr(marker + 2);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(id.substr(0, marker));
}

std::optional<Perch> locate_perch(const fs::path& data_dir, std::string_view id) {
  PerchPaths flat = top_level_perch(data_dir, id);
  if (auto dir = open_perch_dir(flat)) return Perch(std::move(flat), std::move(*dir));
  const auto parent_id = worker_parent(id);
  if (!parent_id) return std::nullopt;
  const auto parent = locate_perch(data_dir, *parent_id);
  if (!parent) return std::nullopt;
  const auto nested = parent->opened.sub(kNestedDir, false);
  auto dir = nested ? nested->sub(id, false) : std::nullopt;
  if (!dir) return std::nullopt;
  return Perch(PerchPaths{std::string(id), path_below(parent->nested(), id), data_dir}, std::move(*dir));
}

PerchScan scan_perches(const fs::path& data_dir) {
  PerchScan scan;
  try {
    const auto root = RoomDir::open_root(data_dir, false);
    if (const auto kivery = root ? root->sub(kKiveryDir, false) : std::nullopt)
      scan_level(*kivery, data_dir, 0, scan);
  } catch (const RoomError& error) {
    scan.problems.push_back(error.what());
  }
  return scan;
}

bool perch_is_ready(const RoomDir& perch_dir) { return perch_dir.kind(kReadyFile) == EntryKind::regular; }

}  // namespace kiv
