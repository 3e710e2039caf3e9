#include "perch_paths.h"

#include <algorithm>
#include <iterator>

#include "perch_id.h"
#include "utf8_path.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// What each of a perch's own entries must be.
constexpr std::pair<std::string_view, EntryKind> kPerchEntries[] = {
    {kRecordFile, EntryKind::regular},   {kReadyFile, EntryKind::regular},
    {kInboxDir, EntryKind::directory},   {kIncomingDir, EntryKind::directory},
    {kSendersDir, EntryKind::directory}, {kNestedDir, EntryKind::directory},
};

std::string misplaced(const fs::path& path, EntryKind found, EntryKind wanted) {
  return path.string() + ": " + std::string(describe(found)) + " where kiv expects " + std::string(describe(wanted));
}

// Files a refusal of `error` where it belongs: a misplaced entry is passed
// over, an untrusted directory or a failure to look leaves what it holds
// unknown.
void note_refusal(const RoomError& error, PerchScan& scan) {
  if (dynamic_cast<const MisplacedEntry*>(&error) != nullptr) scan.problems.push_back(error.what());
  else if (dynamic_cast<const UntrustedDirectory*>(&error) != nullptr) scan.untrusted.push_back(error.what());
  else scan.unlisted.push_back(error.what());
}

void scan_level(const RoomDir& holder, const fs::path& root, int depth, PerchScan& scan) {
  std::vector<DirEntry> entries;
  try {
    entries = holder.list();
  } catch (const RoomError& error) {
    note_refusal(error, scan);
    return;
  }
  for (const DirEntry& entry : entries) {
    if (id_problem(entry.name)) continue;
    const fs::path path = path_below(holder.path(), entry.name);
    if (entry.kind != EntryKind::directory) {
      scan.problems.push_back(misplaced(path, entry.kind, EntryKind::directory));
      continue;
    }
    try {
      const std::optional<RoomDir> dir = holder.sub(entry.name, false);
      if (!dir) continue;
      scan.perches.push_back(PerchPaths{entry.name, path, root});
      for (const auto& [name, wanted] : kPerchEntries) {
        const EntryKind found = dir->kind(name);
        if (found != EntryKind::missing && found != wanted) scan.problems.push_back(misplaced(path_below(path, name), found, wanted));
      }
      if (dir->kind(kNestedDir) != EntryKind::directory) continue;
      if (depth >= kMaxWorkerNesting) {
        scan.too_deep.push_back(path / kNestedDir);
        continue;
      }
      if (const auto nested = dir->sub(kNestedDir, false)) scan_level(*nested, root, depth + 1, scan);
    } catch (const RoomError& error) {
      note_refusal(error, scan);
    }
  }
}

// The perch directory `name` in `holder`, only under that very spelling. A
// file system that folds case (Windows; macOS by default) opens `Bob`'s
// directory for `bob`: a perch reached by another spelling than the one it
// was made with would be rewritten, stopped or read under a second id, so
// that is refused, naming the perch. Whether the file system folds is asked
// of the name itself, with its ASCII letters in the other case: only where
// that opens this very directory (or the name has no ASCII letter) is the
// holder listed for the spelling on disk.
std::optional<RoomDir> sub_in_own_spelling(const RoomDir& holder, std::string_view name, bool create) {
  auto dir = holder.sub(name, create);
  if (!dir) return dir;
  std::string swapped(name);
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (swapped != name) {
    std::optional<RoomDir> other;
    try {
      other = holder.sub(swapped, false);
    } catch (const RoomError&) {
      return dir;  // something else stands under that spelling: names are told apart
    }
    if (!other || !other->same_directory(*dir)) return dir;
  }
  const std::vector<DirEntry> listed = holder.list();
  if (std::any_of(listed.begin(), listed.end(), [&](const DirEntry& entry) { return entry.name == name; })) return dir;
  for (const DirEntry& entry : listed) {
    if (entry.kind != EntryKind::directory) continue;
    std::optional<RoomDir> other;
    try {
      other = holder.sub(entry.name, false);
    } catch (const RoomError&) {
      continue;  // not the one: it is not a directory now
    }
    if (other && other->same_directory(*dir))
      throw RoomError("the id '" + std::string(name) + "' would land in the existing perch '" + entry.name + "' (" +
                      path_below(holder.path(), entry.name).string() +
                      "): this file system does not tell the two spellings apart; use '" + entry.name + "'");
  }
  return dir;
}

}  // namespace

int PerchPaths::nesting_level() const {
  // kivery/<id>, then nested/<id> for each level.
  const fs::path relative = dir.lexically_relative(root);
  const auto parts = static_cast<int>(std::distance(relative.begin(), relative.end()));
  return std::max(0, (parts - 2) / 2);
}

std::optional<RoomDir> open_perch_dir(const PerchPaths& perch, bool create) {
  const auto root = RoomDir::open_root(perch.root, create);
  if (!root) return std::nullopt;
  const fs::path relative = perch.dir.lexically_relative(perch.root);
  const auto holder = root->descend(relative.parent_path(), create);
  if (!holder) return std::nullopt;
  const std::u8string name = relative.filename().u8string();
  return sub_in_own_spelling(*holder, std::string(name.begin(), name.end()), create);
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
  // The last marker counts, so each call peels one level: "a-w1-w2" gives "a-w1". "-w3" has no
  // parent part and "a-w" no digits, so both give nothing; the size test is needed because all_of
  // accepts an empty range.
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
  auto dir = nested ? sub_in_own_spelling(*nested, id, false) : std::nullopt;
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
    note_refusal(error, scan);
  }
  return scan;
}

bool perch_is_ready(const RoomDir& perch_dir) { return perch_dir.kind(kReadyFile) == EntryKind::regular; }

}  // namespace kiv
