#include "worker_removal.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <variant>

#include "inbox.h"
#include "perch_id.h"
#include "perch_kind.h"
#include "perch_lifecycle.h"
#include "process_liveness.h"
#include "temporary_name.h"
#include "utf8_path.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Why the worker in `dir` is held by nothing, or nothing when it is live:
// a poller runs (its lock wins over every pid), or it is ready and its
// record's holder runs. A poller lock that is no lock file (a link, a FIFO)
// is held by no poller of kiv: the pid decides.
std::optional<std::string> why_unheld(const RoomDir& dir, const ParsedRecord& record) {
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
                                              kSequenceFile, kWorkerCounterFile, kDrainLockFile};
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
  const bool alive = top && !in_trash ? !why_unheld(dir, record) : perch_is_live(dir);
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
  const std::string place = path_below(trash.path(), name).string();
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

std::optional<std::string> orphan_reason(const PerchPaths& perch, const RoomDir& dir, const ParsedRecord& record) {
  const auto* held = std::get_if<PerchRecord>(&record);
  if (!is_nested_worker(perch) && (held == nullptr || held->state != "working")) return std::nullopt;
  return why_unheld(dir, record);
}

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

namespace {

// What a look at the trash entry `entry` says, before anything is done.
CutShortRemoval describe_trash_entry(const RoomDir& trash, const DirEntry& entry) {
  const auto id = trashed_id(entry.name);
  CutShortRemoval found;
  found.id = id.value_or(entry.name);
  found.path = path_below(trash.path(), entry.name).string();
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
  const std::string name = path_from_utf8(found.path).filename().string();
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
    found.path = path_below(trash->path(), entry.name).string();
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
