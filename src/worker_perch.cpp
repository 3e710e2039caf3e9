#include "worker_perch.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "perch_id.h"
#include "tool_error.h"

namespace kiv {

namespace {

constexpr std::string_view kCounterFile = ".working-counter";

std::uint64_t read_counter(const HeldLock& lock, const std::filesystem::path& path) {
  std::string text;
  try {
    text = lock.content();
  } catch (const RoomError& error) {
    throw RoomError("the working counter " + path.string() + ": " + error.what());
  }
  std::string_view digits = text;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
    digits.remove_suffix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size())
    throw ToolError(kExitRefused, "the working counter " + path.string() + " does not hold a number");
  return value;
}

// The highest worker number already in nested/: a counter that was reset or
// lost must not hand out a number that is taken.
std::uint64_t highest_existing_worker(const PerchPaths& parent, const std::optional<RoomDir>& nested) {
  std::uint64_t highest = 0;
  if (nested)
    for (const DirEntry& entry : nested->list()) highest = std::max(highest, worker_number(parent.id, entry.name));
  return highest;
}

// Whether `id` already names something directly under kivery/ (a flat
// perch, or whatever stands in its place).
bool taken_flat(const PerchPaths& parent, const std::string& id) {
  const auto root = RoomDir::open_root(parent.root, false);
  const auto kivery = root ? root->sub(kKiveryDir, false) : std::nullopt;
  return kivery && kivery->kind(id) != EntryKind::missing;
}

}  // namespace

WorkerCounterLock::WorkerCounterLock(const RoomDir& parent_dir) : lock_(parent_dir.lock(kCounterFile)) {}

std::uint64_t worker_number(std::string_view parent_id, std::string_view name) {
  if (name.size() <= parent_id.size() + 2 || !name.starts_with(parent_id) ||
      name.substr(parent_id.size(), 2) != "-w")
    return 0;
  const std::string_view digits = name.substr(parent_id.size() + 2);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

PerchPaths create_worker_perch(const PerchPaths& parent, const PerchRecord& parent_record,
                               std::string_view session_id) {
  const RoomDir parent_dir = require_perch_dir(parent);
  const WorkerCounterLock lock(parent_dir);
  const auto counter_path = parent.dir / kCounterFile;
  const auto nested = parent_dir.sub(kNestedDir, true);
  std::uint64_t number = std::max(read_counter(lock.held(), counter_path), highest_existing_worker(parent, nested));

  PerchPaths worker;
  std::optional<RoomDir> dir;
  for (;;) {
    if (number == std::numeric_limits<std::uint64_t>::max())
      throw ToolError(kExitRefused, "the working counter " + counter_path.string() + " is exhausted");
    ++number;
    worker = PerchPaths{parent.id + "-w" + std::to_string(number), parent.nested(), parent.root};
    worker.dir /= worker.id;
    if (auto problem = id_problem(worker.id))
      throw ToolError(kExitRefused, "the worker id '" + worker.id + "' would not be valid: " + *problem);
    if (taken_flat(parent, worker.id) || nested->kind(worker.id) != EntryKind::missing) continue;
    dir = nested->sub(worker.id, true);
    break;
  }
  lock.held().replace_content(std::to_string(number));

  dir->sub(kInboxDir, true);
  dir->sub(kIncomingDir, true);
  PerchRecord record;
  record.kiv_id = worker.id;
  record.pid = parent_record.pid;
  record.started = utc_timestamp_now();
  record.session_id = std::string(session_id);
  record.state = "working";
  dir->write_atomically(kRecordFile, format_perch_record(record));
  dir->touch(kReadyFile);
  return worker;
}

}  // namespace kiv
