#include "worker_perch.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <variant>

#include "inbox.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "process_liveness.h"
#include "tool_error.h"

namespace kiv {

namespace {

constexpr std::string_view kCounterFile = ".working-counter";

// The counter's number; empty text is 0, and trailing white space is
// passed over. Nothing when it holds anything else.
std::optional<std::uint64_t> parse_counter(std::string_view digits) {
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
    digits.remove_suffix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::uint64_t read_counter(const HeldLock& lock, const std::filesystem::path& path) {
  std::string text;
  try {
    text = lock.content();
  } catch (const RoomError& error) {
    throw RoomError("the working counter " + path.string() + ": " + error.what());
  }
  const auto value = parse_counter(text);
  if (!value) throw ToolError(kExitRefused, "the working counter " + path.string() + " does not hold a number");
  return *value;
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

HeldLock take_counter_lock(const RoomDir& parent_dir) {
  LockWait wait;
  wait.what = "another kiv to finish with the workers of " + parent_dir.path().filename().string();
  return std::move(*parent_dir.wait_for_lock(kCounterFile, wait));
}

}  // namespace

WorkerCounterLock::WorkerCounterLock(const RoomDir& parent_dir) : lock_(take_counter_lock(parent_dir)) {}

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

namespace kiv {

namespace fs = std::filesystem;

std::optional<CounterProblem> worker_counter_problem(const RoomDir& parent_dir) {
  // A counter is a few digits; anything larger is no counter.
  constexpr std::size_t kCounterCap = 64;
  const FileRead read = parent_dir.read(kCounterFile, kCounterCap);
  if (read.kind == EntryKind::missing) return std::nullopt;
  if (!read.text) return CounterProblem{read.problem};
  if (!parse_counter(*read.text)) return CounterProblem{"does not hold a number, so the hook makes no worker of this perch", true};
  return std::nullopt;
}

void repair_worker_counter(const PerchPaths& parent, const RoomDir& parent_dir) {
  const WorkerCounterLock lock(parent_dir);
  if (parse_counter(lock.held().content())) return;  // mended meanwhile
  lock.held().replace_content(std::to_string(highest_existing_worker(parent, parent_dir.sub(kNestedDir, false))));
}

std::optional<std::string> orphan_reason(const RoomDir& dir, const ParsedRecord& record) {
  try {
    if (poller_runs(dir)) return std::nullopt;
  } catch (const RoomError&) {
    return std::nullopt;
  }
  const auto* held = std::get_if<PerchRecord>(&record);
  std::string reason;
  if (held != nullptr && !process_runs(held->pid)) reason = "holder " + std::to_string(held->pid) + " does not run";
  if (!perch_is_ready(dir)) reason += (reason.empty() ? "" : "; ") + std::string("no ready marker");
  if (reason.empty()) return std::nullopt;
  return reason;
}

namespace {

// Nested workers are judged this deep and no deeper: deeper means "keep".
constexpr int kMaxJudgedNesting = 8;

// Why the perch in `dir` (the worker itself when `top`, else a perch
// nested in it) must stay, said of it ("holds 2 pending message(s)"), or
// nothing when it may go. Takes the use lock of
// every perch it looks at exclusive and keeps it in `locks`, so that no
// delivery writes into it until the removal ends.
std::optional<std::string> reason_to_keep(const RoomDir& dir, bool top, int depth, std::vector<HeldLock>& locks) {
  auto lock = dir.try_lock(kUseLockFile);
  if (!lock) return "is in use by another process (a delivery, or another kiv doctor)";
  locks.push_back(std::move(*lock));
  if (poller_runs(dir)) return "has a running poller";
  const ParsedRecord record = read_perch_record(dir);
  if (top ? !orphan_reason(dir, record) : perch_is_live(dir)) return top ? "came alive" : "is live";

  switch (dir.kind(kInboxDir)) {
    case EntryKind::missing:
      break;
    case EntryKind::directory: {
      const InboxScan scan = Inbox::open(dir)->scan();
      if (scan.failure) return "has an inbox that cannot be listed (" + scan.problems.back() + ")";
      if (!scan.messages.empty()) return "holds " + std::to_string(scan.messages.size()) + " pending message(s)";
      if (!scan.problems.empty()) return "has entries in its inbox that are not messages";
      break;
    }
    default:
      return "has " + std::string(describe(dir.kind(kInboxDir))) + " where its inbox belongs";
  }

  if (dir.kind(kNestedDir) != EntryKind::directory) return std::nullopt;
  const auto nested = dir.sub(kNestedDir, false);
  for (const DirEntry& entry : nested->list()) {
    if (entry.kind != EntryKind::directory) continue;  // removed as the entry it is, never followed
    if (depth + 1 >= kMaxJudgedNesting) return "has workers nested too deep to judge";
    const auto inner = nested->sub(entry.name, false);
    if (!inner) continue;
    if (auto why = reason_to_keep(*inner, false, depth + 1, locks)) return "has a nested worker " + entry.name + " that " + *why;
  }
  return std::nullopt;
}

// The same, with any error while looking as a reason to keep.
std::optional<std::string> judge(const RoomDir& dir, std::vector<HeldLock>& locks) {
  std::optional<std::string> why;
  try {
    why = reason_to_keep(dir, true, 0, locks);
  } catch (const std::exception& error) {
    why = std::string("cannot be looked at whole (") + error.what() + ")";
  }
  if (why) *why += ", so it is kept";
  return why;
}

// "<id>.<pid>.<n>": unique among the removals of every process.
std::string trash_name(std::string_view id) {
  static std::atomic<std::uint64_t> sequence{0};
  return std::string(id) + "." + std::to_string(own_pid()) + "." + std::to_string(sequence++);
}

// The worker id of a trash entry "<id>.<pid>.<n>", or nothing.
std::optional<std::string> trashed_id(std::string_view name) {
  for (int field = 0; field < 2; ++field) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    name = name.substr(0, dot);
  }
  if (id_problem(name) || !worker_parent(name)) return std::nullopt;
  return std::string(name);
}

// Judges the trash entry `name` and removes it, or moves it back to `id`
// in `home` (the parent's nested/) when it must stay. `busy_stays`: a
// worker that another process holds stays in the trash (another doctor is
// removing it) instead of being put back.
WorkerRemoval judge_and_remove(const RoomDir& trash, const std::string& name, const RoomDir* home,
                               const std::string& id, bool busy_stays) {
  const auto dir = trash.sub(name, false);
  if (!dir) return {};
  std::vector<HeldLock> locks;  // released only once it is removed or back
  std::optional<std::string> keep = judge(*dir, locks);
  if (!keep) {
    trash.remove_tree(name);
    return {true, std::nullopt};
  }
  if (locks.empty() && busy_stays) return {false, *keep};
  if (home == nullptr) return {false, *keep + "; its parent has gone, so it stays at " + (trash.path() / name).string()};
  try {
    trash.move_entry(name, *home, id);
  } catch (const RoomError& error) {
    return {false, *keep + "; it could not be put back and stays at " + (trash.path() / name).string() + " (" +
                       error.what() + ")"};
  }
  return {false, *keep};
}

}  // namespace

WorkerRemoval remove_orphaned_worker(const PerchPaths& worker, const PerchPaths& parent) {
  const auto root = RoomDir::open_root(worker.root, false);
  const auto parent_dir = root ? open_perch_dir(parent) : std::nullopt;
  const auto nested = parent_dir ? parent_dir->sub(kNestedDir, false) : std::nullopt;
  if (!nested) return {};  // went with an orphaned parent worker
  const WorkerCounterLock counter(*parent_dir);
  if (nested->kind(worker.id) != EntryKind::directory) return {};
  {
    const auto in_place = nested->sub(worker.id, false);
    std::vector<HeldLock> locks;
    if (auto keep = judge(*in_place, locks)) return {false, std::move(keep)};
  }
  const auto trash = root->sub(kTrashDir, true);
  const std::string name = trash_name(worker.id);
  nested->move_entry(worker.id, *trash, name);
  return judge_and_remove(*trash, name, &*nested, worker.id, false);
}

std::vector<CutShortRemoval> cut_short_removals(const fs::path& data_dir) {
  std::vector<CutShortRemoval> found;
  const auto root = RoomDir::open_root(data_dir, false);
  const auto trash = root ? root->sub(kTrashDir, false) : std::nullopt;
  if (!trash) return found;
  for (const DirEntry& entry : trash->list()) {
    const auto id = trashed_id(entry.name);
    found.push_back({id.value_or(entry.name), (trash->path() / entry.name).string(), false, false,
                     id ? "a removal by kiv doctor --fix was cut short; kiv doctor --fix finishes it or puts it back"
                        : "not a worker that kiv doctor moved here; kiv leaves it to you"});
  }
  return found;
}

std::vector<CutShortRemoval> finish_cut_short_removals(const fs::path& data_dir) {
  std::vector<CutShortRemoval> outcomes = cut_short_removals(data_dir);
  const auto root = RoomDir::open_root(data_dir, false);
  const auto trash = root ? root->sub(kTrashDir, false) : std::nullopt;
  for (CutShortRemoval& outcome : outcomes) {
    const std::string name = fs::path(outcome.path).filename().string();
    const auto id = trashed_id(name);
    if (!id || !trash || trash->kind(name) != EntryKind::directory) continue;
    try {
      const auto parent = locate_perch(data_dir, *worker_parent(*id));
      const auto home = parent ? parent->opened.sub(kNestedDir, true) : std::nullopt;
      std::optional<WorkerCounterLock> counter;
      if (parent) counter.emplace(parent->opened);
      const WorkerRemoval removal = judge_and_remove(*trash, name, home ? &*home : nullptr, *id, true);
      outcome.removed = removal.removed;
      outcome.restored = !removal.removed && removal.kept && trash->kind(name) == EntryKind::missing;
      if (removal.kept) outcome.note = *removal.kept;
    } catch (const std::exception& error) {
      outcome.note = std::string("cannot finish its removal: ") + error.what();
    }
  }
  return outcomes;
}

}  // namespace kiv
