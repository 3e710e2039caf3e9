// Worker perches: one per sub-agent, nested inside the parent's perch as
// <parent>/nested/<parent>-w<N>/. N comes from the parent's .working-counter,
// which is only ever read and advanced under an exclusive flock(2) on that
// file, so concurrent hooks for one parent never hand out the same number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "perch_paths.h"
#include "perch_record.h"

namespace kiv {

// Holds the parent's counter lock for its lifetime. Whoever creates or
// removes the parent's nested workers holds it, so a worker is never judged
// while it is half made.
class WorkerCounterLock {
 public:
  // Creates the counter file when missing; throws RoomError.
  explicit WorkerCounterLock(const RoomDir& parent_dir);
  const HeldLock& held() const { return lock_; }

 private:
  HeldLock lock_;
};

// Creates the next worker perch of `parent`, held by `parent_record.pid`
// (a sub-agent runs inside its parent's process) and in state "working",
// with inbox, record and, last, the ready marker. A number whose id already
// names a perch, flat or nested, is passed over, and so is a parent whose
// worker ids would not be valid ids (too long). Throws RoomError or
// ToolError when the counter or the files cannot be used.
PerchPaths create_worker_perch(const PerchPaths& parent, const PerchRecord& parent_record,
                               std::string_view session_id);

// The number in a worker id "<parent>-w<N>" of this parent, or 0 for any
// other name.
std::uint64_t worker_number(std::string_view parent_id, std::string_view name);

// What keeps the hook from numbering workers of the perch in `parent_dir`:
// a .working-counter that is not a regular file (left to a person) or holds
// no number (`mendable` by repair_worker_counter). Nothing when it is
// missing or fine.
struct CounterProblem {
  std::string what;
  bool mendable = false;
};
std::optional<CounterProblem> worker_counter_problem(const RoomDir& parent_dir);
// Sets a counter that holds no number to the highest worker number in
// nested/, under the counter lock; the hook never hands out a number below
// that anyway. Throws RoomError.
void repair_worker_counter(const PerchPaths& parent, const RoomDir& parent_dir);

// Why the worker perch in `dir` counts as orphaned, or nothing when it is
// live: a poller runs (its lock wins over every pid), or it is ready and
// its record's holder runs. A poller lock that cannot be looked at counts
// as live.
std::optional<std::string> orphan_reason(const RoomDir& dir, const ParsedRecord& record);

// Removing an orphaned worker never loses what it holds:
//
//  1. Under the parent's counter lock (no hook is making a worker), the
//     worker is looked at in place; one that plainly stays is not moved.
//  2. It is moved out of the namespace in one rename, to
//     <data>/.trash/<id>.<pid>.<n>: from then on a delivery finds no perch,
//     and one that found it before holds its use lock (perch_lifecycle.h).
//  3. Through the opened directory, the use lock of the worker and of every
//     perch nested in it is taken exclusive and held to the end; then any
//     running poller, any message, any entry of an inbox that is not a
//     message, any nested perch that is live, and any error while looking
//     puts it back where it was.
//  4. Only then it is removed, descending by descriptor.
//
// A run cut short at any step leaves the worker in place or in .trash,
// which the next run finishes or puts back (finish_cut_short_removals).
struct WorkerRemoval {
  bool removed = false;
  std::optional<std::string> kept;  // why it stays, ending in "so it is kept"
};
WorkerRemoval remove_orphaned_worker(const PerchPaths& worker, const PerchPaths& parent);

// What an earlier removal left in <data>/.trash, each finished (removed),
// put back, or left where it is with the reason.
struct CutShortRemoval {
  std::string id;
  std::string path;
  bool removed = false;
  bool restored = false;
  std::string note;  // why it was put back, or why it stays
};
std::vector<CutShortRemoval> cut_short_removals(const std::filesystem::path& data_dir);
std::vector<CutShortRemoval> finish_cut_short_removals(const std::filesystem::path& data_dir);

}  // namespace kiv
