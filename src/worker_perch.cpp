/*
 * Creates worker perches named `<parent>-w<n>` in the parent's nested directory and looks after
 * the counter file behind those numbers. Creation holds the counter's lock while it starts from
 * the larger of the counter and the highest number on disk, counts past ids that are in use or in
 * the trash, stores the number and fills the new directory. Checking a counter takes no lock and
 * changes nothing; repairing it takes the lock and judges the content again.
 */
#include "worker_perch.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "perch_id.h"
#include "perch_lifecycle.h"
#include "tool_error.h"
#include "utf8_path.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {


// The counter's number; empty text is 0, and trailing white space is
// passed over. Nothing when it holds anything else.
std::optional<std::uint64_t> parse_counter(std::string_view digits) {
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
    digits.remove_suffix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit: `12a` gives 12 with `end` before the
  // `a`, so `end` must be tested too. A number too large for 64 bits sets `error`.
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
  // worker_number gives 0 for names that are not workers of this parent, so they never raise the
  // maximum.
  std::uint64_t highest = 0;
  if (nested)
    for (const DirEntry& entry : nested->list()) highest = std::max(highest, worker_number(parent.id, entry.name));
  return highest;
}

// Whether `id` already names something directly under kivery/ (a flat
// perch, or whatever stands in its place).
bool taken_flat(const PerchPaths& parent, const std::string& id) {
  // Opened without creating, so asking leaves no directories behind; where one is absent the id is
  // free.
  const auto root = RoomDir::open_root(parent.root, false);
  const auto kivery = root ? root->sub(kKiveryDir, false) : std::nullopt;
  return kivery && kivery->kind(id) != EntryKind::missing;
}

HeldLock take_counter_lock(const RoomDir& parent_dir) {
  LockWait wait;
  wait.what = "another kiv to finish with the workers of " + parent_dir.path().filename().string();
  return std::move(*parent_dir.wait_for_lock(kWorkerCounterFile, wait));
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

// The worker id of a trash entry "<id>.<pid>.<n>", or nothing.
std::optional<std::string> trashed_id(std::string_view name) {
  // Each pass strips one numeric field from the end: `a-w3.120.7` becomes `a-w3.120`, then `a-w3`.
  // An empty field, or one with anything but digits, means this is no trash entry.
  for (int field = 0; field < 2; ++field) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() ||
        !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    name = name.substr(0, dot);
  }
  // What is left must be a valid id and also have a worker parent, so a trashed perch that is no
  // worker gives nothing.
  if (id_problem(name) || !worker_parent(name)) return std::nullopt;
  return std::string(name);
}

WorkerCounterLock::WorkerCounterLock(const RoomDir& parent_dir) : lock_(take_counter_lock(parent_dir)) {}

std::optional<WorkerCounterLock> counter_lock_if_present(const RoomDir& parent_dir) {
  // Anything but a regular file counts as absent here, so no lock is attempted on a directory or a
  // link in the counter's place.
  if (parent_dir.kind(kWorkerCounterFile) != EntryKind::regular) return std::nullopt;
  return std::optional<WorkerCounterLock>(std::in_place, parent_dir);
}

// 0 stands for "not a worker of this parent". For parent `a`, `a-w12` gives 12; `a-w` is too
// short, `b-w12` has the wrong start, and `a-w1-w2` is a worker's worker, with text left after the
// 1. A number that overflows gives 0 as well.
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
  // Refused before the lock is taken or a directory is made, so a refusal here leaves nothing to
  // undo.
  if (parent.nesting_level() >= kMaxWorkerNesting)
    throw ToolError(kExitRefused, "the perch '" + parent.id + "' is a worker nested " +
                                      std::to_string(parent.nesting_level()) +
                                      " levels deep, as deep as kiv lists and looks after workers; a worker of "
                                      "it would be out of reach");
  const RoomDir parent_dir = require_perch_dir(parent);
  // Taken before the counter is read and kept until the function returns; otherwise two kivs could
  // read the same number and both choose the same id.
  const WorkerCounterLock lock(parent_dir);
  const auto counter_path = parent.dir / kWorkerCounterFile;
  const auto nested = parent_dir.sub(kNestedDir, true);
  // With 3 in the counter and `p-w5` in nested, this is 5, and the first id tried is `p-w6`.
  std::uint64_t number = std::max(read_counter(lock.held(), counter_path), highest_existing_worker(parent, nested));
  const std::vector<std::string> in_trash = trashed_ids(parent.root);

  PerchPaths worker;
  std::optional<RoomDir> dir;
  for (;;) {
    // Tested before the increment, which would wrap the unsigned number to 0 and start again on
    // low ids.
    if (number == std::numeric_limits<std::uint64_t>::max())
      throw ToolError(kExitRefused, "the working counter " + counter_path.string() + " is exhausted");
    ++number;
    worker = PerchPaths{parent.id + "-w" + std::to_string(number), {}, parent.root};
    worker.dir = path_below(parent.nested(), worker.id);
    // Checked before the id is used to look up or create a directory.
    if (auto problem = id_problem(worker.id))
      throw ToolError(kExitRefused, "the worker id '" + worker.id + "' would not be valid: " + *problem);
    if (taken_flat(parent, worker.id) || nested->kind(worker.id) != EntryKind::missing ||
        std::find(in_trash.begin(), in_trash.end(), worker.id) != in_trash.end())
      continue;
    dir = nested->sub(worker.id, true);
    break;
  }
  // Stored after the directory exists: if this write fails, highest_existing_worker still finds
  // the number and it is not handed out twice. Numbers skipped in the loop are passed over for
  // good.
  lock.held().replace_content(std::to_string(number));

  dir->sub(kInboxDir, true);
  dir->sub(kIncomingDir, true);
  make_poller_locks(*dir);
  PerchRecord record;
  record.kiv_id = worker.id;
  // The worker's record carries the pid from its parent's record, not one of its own.
  record.pid = parent_record.pid;
  record.started = utc_timestamp_now();
  record.session_id = std::string(session_id);
  record.state = "working";
  dir->write_atomically(kRecordFile, format_perch_record(record));
  // Touched last, when the inbox, the locks and the record are in place; a failure before this
  // leaves a directory without the ready file.
  dir->touch(kReadyFile);
  return worker;
}

// Nothing means no problem, and a missing counter is none. The two results that carry `true`, no
// number and exhausted, are the states repair_worker_counter rewrites; for the others the text
// asks the user to remove the file by hand.
std::optional<CounterProblem> worker_counter_problem(const RoomDir& parent_dir) {
  // A counter is a few digits; anything larger is no counter.
  constexpr std::size_t kCounterCap = 64;
  const FileRead read = parent_dir.read(kWorkerCounterFile, kCounterCap);
  if (read.kind == EntryKind::missing) return std::nullopt;
  const std::string path = (parent_dir.path() / kWorkerCounterFile).string();
  if (!read.text)
    return CounterProblem{read.problem + ", so the hook makes no worker of this perch; kiv doctor --fix leaves it: "
                                         "remove it yourself (a link goes, never its target), and the hook starts "
                                         "again after the highest worker number in use"};
  // Tested before the content, so a file with several links is reported even when its number is
  // good.
  if (const auto links = parent_dir.link_count(kWorkerCounterFile); links && *links > 1)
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
  // With `p-w2` and `p-w7` in nested this stores 7, so the next worker tried is `p-w8`; with no
  // workers it stores 0. Trashed ids are not counted here, since creation skips them itself.
  lock.held().replace_content(std::to_string(highest_existing_worker(parent, parent_dir.sub(kNestedDir, false))));
}

std::optional<fs::path> trashed_place(const fs::path& data_dir, std::string_view id) {
  const auto root = RoomDir::open_root(data_dir, false);
  const auto trash = root ? root->sub(kTrashDir, false) : std::nullopt;
  if (!trash) return std::nullopt;
  // The first match in list order is returned. Names that are no trash entry give an empty
  // optional, which never equals an id.
  for (const DirEntry& entry : trash->list())
    if (entry.kind == EntryKind::directory && trashed_id(entry.name) == id) return path_below(trash->path(), entry.name);
  return std::nullopt;
}

}  // namespace kiv
