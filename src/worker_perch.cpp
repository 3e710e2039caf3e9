#include "worker_perch.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <thread>
#include <variant>

#include "inbox.h"
#include "perch_id.h"
#include "perch_lifecycle.h"
#include "process_liveness.h"
#include "temporary_name.h"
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

// The worker ids that have a place in <data>/.trash: a removal in progress
// or cut short, which may yet put the worker back.
std::vector<std::string> trashed_ids(const std::filesystem::path& data_dir) {
  std::vector<std::string> ids;
  const auto root = RoomDir::open_root(data_dir, false);
  const auto trash = root ? root->sub(kTrashDir, false) : std::nullopt;
  if (trash)
    for (const DirEntry& entry : trash->list())
      if (const auto id = trashed_id(entry.name); id && entry.kind == EntryKind::directory) ids.push_back(*id);
  return ids;
}

}  // namespace

WorkerCounterLock::WorkerCounterLock(const RoomDir& parent_dir) : lock_(take_counter_lock(parent_dir)) {}

std::optional<WorkerCounterLock> counter_lock_if_present(const RoomDir& parent_dir) {
  if (parent_dir.kind(kCounterFile) != EntryKind::regular) return std::nullopt;
  return std::optional<WorkerCounterLock>(std::in_place, parent_dir);
}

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
  const std::vector<std::string> in_trash = trashed_ids(parent.root);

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
    if (taken_flat(parent, worker.id) || nested->kind(worker.id) != EntryKind::missing ||
        std::find(in_trash.begin(), in_trash.end(), worker.id) != in_trash.end())
      continue;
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
  const std::string path = (parent_dir.path() / kCounterFile).string();
  if (!read.text)
    return CounterProblem{read.problem + ", so the hook makes no worker of this perch; kiv doctor --fix leaves it: "
                                         "remove it yourself (a link goes, never its target), and the hook starts "
                                         "again after the highest worker number in use"};
  if (const auto links = parent_dir.link_count(kCounterFile); links && *links > 1)
    return CounterProblem{"has " + std::to_string(*links) + " links (" + std::string(kLinkedCounterCause) +
                          "), so the hook makes no worker of this perch; kiv doctor --fix never changes a linked "
                          "file: remove this name yourself (rm '" + path +
                          "'; the other names keep their content), and the hook starts again after the highest "
                          "worker number in use"};
  const auto value = parse_counter(*read.text);
  if (!value) return CounterProblem{"does not hold a number, so the hook makes no worker of this perch", true};
  if (*value == std::numeric_limits<std::uint64_t>::max())
    return CounterProblem{"is exhausted, so the hook makes no worker of this perch", true};
  return std::nullopt;
}

void repair_worker_counter(const PerchPaths& parent, const RoomDir& parent_dir) {
  const WorkerCounterLock lock(parent_dir);
  const auto value = parse_counter(lock.held().content());
  if (value && *value != std::numeric_limits<std::uint64_t>::max()) return;  // mended meanwhile
  lock.held().replace_content(std::to_string(highest_existing_worker(parent, parent_dir.sub(kNestedDir, false))));
}

std::optional<std::string> orphan_reason(const RoomDir& dir, const ParsedRecord& record) {
  try {
    if (poller_runs(dir)) return std::nullopt;
  } catch (const RoomError&) {
    // Not a lock file (a link, a FIFO): no poller of kiv holds it, and the
    // pid decides. doctor reports the entry itself.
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

// Where a removal says what it waits for: standard error, as the worker
// counter's wait does.
constexpr int kStandardError = 2;

// A writer that found a worker just before it was moved holds its use lock
// for a moment, only to find it gone: so long is waited for it.
constexpr std::chrono::milliseconds kBriefHold{500};

// What kiv itself makes in a perch directory; a perch holding anything else
// holds something of someone else's, which a removal would destroy.
bool made_by_kiv(std::string_view name) {
  static constexpr std::string_view kOwn[] = {kRecordFile,   kReadyFile,   kInboxDir,       kIncomingDir,
                                              kSendersDir,   kNestedDir,   kPollerLockFile, kUseLockFile,
                                              kSequenceFile, kCounterFile, kDrainLockFile};
  return std::find(std::begin(kOwn), std::end(kOwn), name) != std::end(kOwn) || is_temporary_name(name);
}

// The first entry of the perch directory `dir` that kiv does not make.
std::optional<std::string> foreign_entry(const RoomDir& dir) {
  for (const DirEntry& entry : dir.list())
    if (!made_by_kiv(entry.name)) return entry.name;
  return std::nullopt;
}

// The use lock of `dir` taken exclusive; in the trash, a writer that held
// it shared a moment ago is given kBriefHold to let go.
std::optional<HeldLock> take_use_lock(const RoomDir& dir, bool in_trash) {
  const auto deadline = std::chrono::steady_clock::now() + kBriefHold;
  for (;;) {
    if (auto lock = dir.try_lock(kUseLockFile)) return lock;
    if (!in_trash || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Why the perch in `dir` (the worker itself when `top`, else a perch
// nested in it) must stay, said of it ("holds 2 pending message(s)"), or
// nothing when it may go. Takes the use lock of
// every perch it looks at exclusive and keeps it in `locks`, so that no
// delivery writes into it until the removal ends. `in_trash`: the worker
// has been moved to .trash, where only a running holder keeps it (a record
// that cannot be read names none: a removal cut short took it).
std::optional<std::string> reason_to_keep(const RoomDir& dir, bool top, bool in_trash, int depth,
                                          std::vector<HeldLock>& locks) {
  auto lock = take_use_lock(dir, in_trash && top);
  if (!lock) return "is in use by another process (a delivery, or another kiv doctor)";
  locks.push_back(std::move(*lock));
  if (poller_runs(dir)) return "has a running poller";
  const ParsedRecord record = read_perch_record(dir);
  const bool alive = top && !in_trash ? !orphan_reason(dir, record) : perch_is_live(dir);
  if (alive) return top ? "came alive" : "is live";
  if (const auto foreign = foreign_entry(dir)) return "holds " + *foreign + ", which kiv does not make";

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
    if (auto why = reason_to_keep(*inner, false, in_trash, depth + 1, locks))
      return "has a nested worker " + entry.name + " that " + *why;
  }
  return std::nullopt;
}

// The same, with any error while looking as a reason to keep.
std::optional<std::string> judge(const RoomDir& dir, bool in_trash, std::vector<HeldLock>& locks) {
  std::optional<std::string> why;
  try {
    why = reason_to_keep(dir, true, in_trash, 0, locks);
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

// Removes the worker `name` of the trash, judged removable. Its ready
// marker goes first: a run killed halfway leaves a worker that nothing
// takes for live, which the next run removes too.
void remove_from_trash(const RoomDir& trash, const RoomDir& dir, const std::string& name) {
  if (dir.kind(kReadyFile) == EntryKind::regular) dir.remove_entry(kReadyFile);
  trash.remove_tree(name);
}

// Moves what the worker in `from` holds into `to`, the perch that holds its
// id now: its senders (so replies still work), then its pending messages in
// their order, each as the next delivery of `to`. Returns how many
// messages moved.
std::size_t hand_over_to(const RoomDir& from, const Perch& to) {
  const auto hold = hold_perch(to, kUseLockFile, kStandardError);
  if (!hold) throw RoomError("the perch directory " + to.dir.string() + " has gone");
  const RoomDir& target = hold->perch.opened;
  if (from.kind(kSendersDir) == EntryKind::directory) {
    const auto senders = target.sub(kSendersDir, true);
    for (const DirEntry& entry : from.sub(kSendersDir, false)->list())
      if (entry.kind == EntryKind::regular && !id_problem(entry.name)) senders->touch(entry.name);
  }
  const auto inbox = Inbox::open(from);
  if (!inbox) return 0;
  const InboxScan scan = inbox->scan();
  if (scan.failure) throw RoomError(*scan.failure);
  for (const std::string& name : scan.messages) adopt_message(target, to.id, inbox->dir(), name, kStandardError);
  return scan.messages.size();
}

// Judges the trash entry `name` and removes it, or moves it back to `id`
// in `home` (the parent's nested/) when it must stay. When the id has a
// perch again meanwhile (set up flat, say), the entry is not put back
// beside it: its messages move into that perch, where deliveries and
// pollers of the id go, and it is judged again. `busy_stays`: a worker that
// another process holds stays in the trash instead of being put back.
WorkerRemoval judge_and_remove(const fs::path& data_dir, const RoomDir& trash, const std::string& name,
                               const RoomDir* home, const std::string& id, bool busy_stays) {
  const auto dir = trash.sub(name, false);
  if (!dir) return {};
  const std::string place = (trash.path() / name).string();
  std::vector<HeldLock> locks;  // released only once it is removed or back
  std::optional<std::string> keep = judge(*dir, true, locks);
  if (!keep) {
    remove_from_trash(trash, *dir, name);
    return {true, std::nullopt};
  }
  if (locks.empty() && busy_stays) return {false, *keep};
  if (home == nullptr) return {false, *keep + "; its parent has gone, so it stays at " + place};
  if (const auto existing = locate_perch(data_dir, id)) {
    const std::size_t moved = hand_over_to(*dir, *existing);
    locks.clear();
    std::optional<std::string> merged;
    if (moved > 0)
      merged = "moved " + std::to_string(moved) + " pending message(s) of " + id + " from " + place + " into " +
               existing->dir.string() + ", where " + id + " is";
    if (auto still = judge(*dir, true, locks))
      return {false, *still + "; " + id + " is at " + existing->dir.string() + ", so it stays at " + place, merged};
    remove_from_trash(trash, *dir, name);
    return {true, std::nullopt, merged};
  }
  try {
    trash.move_entry(name, *home, id);
  } catch (const RoomError& error) {
    return {false, *keep + "; it could not be put back and stays at " + place + " (" + error.what() + ")"};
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
  const auto trash = root->sub(kTrashDir, true);
  const std::string name = trash_name(worker.id);
  {
    // Held across the move: a writer that found the worker in place gets
    // its lock only after the move, and then finds it gone, so nothing is
    // written into a worker on its way out.
    const auto in_place = nested->sub(worker.id, false);
    std::vector<HeldLock> locks;
    if (auto keep = judge(*in_place, false, locks)) return {false, std::move(keep)};
    nested->move_entry(worker.id, *trash, name);
  }
  return judge_and_remove(worker.root, *trash, name, &*nested, worker.id, false);
}

std::optional<fs::path> trashed_place(const fs::path& data_dir, std::string_view id) {
  const auto root = RoomDir::open_root(data_dir, false);
  const auto trash = root ? root->sub(kTrashDir, false) : std::nullopt;
  if (!trash) return std::nullopt;
  for (const DirEntry& entry : trash->list())
    if (entry.kind == EntryKind::directory && trashed_id(entry.name) == id) return trash->path() / entry.name;
  return std::nullopt;
}

namespace {

// What a look at the trash entry `entry` says, before anything is done.
CutShortRemoval describe_trash_entry(const RoomDir& trash, const DirEntry& entry) {
  const auto id = trashed_id(entry.name);
  CutShortRemoval found;
  found.id = id.value_or(entry.name);
  found.path = (trash.path() / entry.name).string();
  found.mendable = entry.kind != EntryKind::regular && (entry.kind != EntryKind::directory || id);
  const std::string what = std::string(describe(entry.kind)) + ", not a removal kiv doctor --fix made; ";
  if (entry.kind == EntryKind::symlink || entry.kind == EntryKind::other) {
    found.foreign_link = true;
    found.note = what + "kiv never follows it, and kiv doctor --fix removes the entry itself, never what it points to";
  } else if (entry.kind != EntryKind::directory) {
    found.note = what + "kiv leaves it to you: move it out of .trash or remove it";
  } else if (!id) {
    found.note = "not a worker that kiv doctor moved here; kiv leaves it to you: move it out of .trash or remove it";
  } else if (const auto dir = trash.sub(entry.name, false); !dir) {
    found.gone = true;  // removed meanwhile
  } else if (const auto foreign = foreign_entry(*dir)) {
    // Not a worker kiv moved here: neither removed nor put among the perches.
    found.mendable = false;
    found.note = "holds " + *foreign + ", which kiv does not make, so it is kept; kiv leaves it to you: move it out "
                 "of .trash";
  } else {
    found.note = "a removal by kiv doctor --fix was cut short; kiv doctor --fix finishes it or puts it back";
  }
  return found;
}

// Settles the trash entry that `found` describes: one that another run
// finished meanwhile is `gone`; with `fix`, a removal is finished or put
// back and a link or special file is removed. A removal is looked at again
// under its parent's counter lock, which a run removing one of that
// parent's workers holds from start to end: another run's work in progress
// is waited for, never reported.
void settle_trash_entry(const fs::path& data_dir, const RoomDir& trash, CutShortRemoval& found, bool fix) {
  const std::string name = fs::path(found.path).filename().string();
  if (found.foreign_link) {
    if (!fix) return;
    found.removed = trash.kind(name) != EntryKind::directory && trash.remove_entry(name);
    found.gone = !found.removed;
    return;
  }
  const auto id = trashed_id(name);
  if (!found.mendable || trash.kind(name) != EntryKind::directory) {
    found.gone = trash.kind(name) == EntryKind::missing;
    return;
  }
  const auto parent = locate_perch(data_dir, *worker_parent(*id));
  std::optional<WorkerCounterLock> counter;
  if (parent && fix) counter.emplace(parent->opened);
  else if (parent) counter = counter_lock_if_present(parent->opened);
  if (trash.kind(name) == EntryKind::missing) {
    found.gone = true;
    return;
  }
  if (!fix) return;
  const auto home = parent ? parent->opened.sub(kNestedDir, true) : std::nullopt;
  const WorkerRemoval removal = judge_and_remove(data_dir, trash, name, home ? &*home : nullptr, *id, true);
  found.removed = removal.removed;
  found.restored = !removal.removed && removal.kept && trash.kind(name) == EntryKind::missing;
  found.merged = removal.merged;
  if (removal.kept) found.note = *removal.kept;
}

std::vector<CutShortRemoval> settle_trash(const fs::path& data_dir, bool fix) {
  std::vector<CutShortRemoval> outcomes;
  const auto root = RoomDir::open_root(data_dir, false);
  const auto trash = root ? root->sub(kTrashDir, false) : std::nullopt;
  if (!trash) return outcomes;
  for (const DirEntry& entry : trash->list()) {
    CutShortRemoval found;
    found.id = entry.name;
    found.path = (trash->path() / entry.name).string();
    try {
      found = describe_trash_entry(*trash, entry);
      if (!found.gone) settle_trash_entry(data_dir, *trash, found, fix);
    } catch (const std::exception& error) {
      found.note = std::string(fix ? "cannot finish its removal: " : "cannot be looked at: ") + error.what();
    }
    if (!found.gone) outcomes.push_back(std::move(found));
  }
  return outcomes;
}

}  // namespace

std::vector<CutShortRemoval> cut_short_removals(const fs::path& data_dir) { return settle_trash(data_dir, false); }

std::vector<CutShortRemoval> finish_cut_short_removals(const fs::path& data_dir) {
  return settle_trash(data_dir, true);
}

}  // namespace kiv
