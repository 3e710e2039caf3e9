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

// The parent's counter lock, when the parent has a counter file: whoever
// makes or removes its workers holds it, so a look taken under it sees no
// worker half made or half removed. A parent without one has had no worker
// made or removed, and a look gives it none. Throws RoomError.
std::optional<WorkerCounterLock> counter_lock_if_present(const RoomDir& parent_dir);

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
// a .working-counter that is not a regular file or has more than one link
// (left to a person, and `what` says what a person does), or holds no
// number or the last one (`mendable` by repair_worker_counter). Nothing
// when it is missing or fine.
// Why a counter file has more than one link, as far as kiv can tell.
inline constexpr std::string_view kLinkedCounterCause =
    "a copy of the data directory made with hard links, cp -al, shares it, or a file from elsewhere is linked in";
struct CounterProblem {
  std::string what;
  bool mendable = false;
};
std::optional<CounterProblem> worker_counter_problem(const RoomDir& parent_dir);
// Sets a counter that holds no number, or is exhausted, to the highest worker number in
// nested/, under the counter lock; the hook never hands out a number below
// that anyway. Throws RoomError.
void repair_worker_counter(const PerchPaths& parent, const RoomDir& parent_dir);

// Why the worker perch in `dir` counts as orphaned, or nothing when it is
// live: a poller runs (its lock wins over every pid), or it is ready and
// its record's holder runs. A poller lock that is no lock file (a link, a
// FIFO) is held by no poller of kiv: the pid decides.
std::optional<std::string> orphan_reason(const RoomDir& dir, const ParsedRecord& record);

// Removing an orphaned worker never loses what it holds:
//
//  1. Under the parent's counter lock (no hook is making a worker), the
//     worker is looked at in place, its use locks taken exclusive; one that
//     plainly stays is not moved.
//  2. Still holding them, it is moved out of the namespace in one rename,
//     to <data>/.trash/<id>.<pid>.<n>: from then on a delivery finds no
//     perch, and one that found it before gets its use lock only after the
//     move and finds it gone (perch_lifecycle.h).
//  3. Through the opened directory, the use lock of the worker and of every
//     perch nested in it is taken exclusive and held to the end; then any
//     running poller, any message, any entry of an inbox that is not a
//     message, any nested perch that is live, and any error while looking
//     puts it back where it was.
//  4. Only then it is removed, its ready marker first, descending by
//     descriptor.
//
// A run cut short at any step leaves the worker in place or in .trash,
// which the next run finishes or puts back (finish_cut_short_removals).
// Putting back never makes a second place for an id: when the id has a
// perch again (set up flat meanwhile), the worker's pending messages move
// into that perch in their order, and the worker is judged again.
struct WorkerRemoval {
  bool removed = false;
  std::optional<std::string> kept;  // why it stays, ending in "so it is kept"
  // Its id had a perch again when it was to be put back: its messages went
  // there instead, and this says so.
  std::optional<std::string> merged = std::nullopt;
};
WorkerRemoval remove_orphaned_worker(const PerchPaths& worker, const PerchPaths& parent);

// The place in <data>/.trash of the worker `id`, when a removal in progress
// or cut short holds it there. Set-up makes no second place for such an id.
std::optional<std::filesystem::path> trashed_place(const std::filesystem::path& data_dir, std::string_view id);

// What <data>/.trash holds, each removal finished (removed), put back, or
// left where it is with the reason; an entry that is no removal kiv made is
// said to be what it is: a link or special file is never followed, and
// --fix removes the entry itself. Each removal is looked at again under its
// parent's counter lock: one that another run finished meanwhile is not
// listed.
struct CutShortRemoval {
  std::string id;
  std::string path;
  bool removed = false;
  bool restored = false;
  std::string note;  // why it was put back, or why it stays
  bool foreign_link = false;  // a link or special file: --fix removes it
  bool mendable = false;      // --fix settles it; else it is left to a person
  bool gone = false;          // another run took it meanwhile
  std::optional<std::string> merged = std::nullopt;  // as in WorkerRemoval
};
std::vector<CutShortRemoval> cut_short_removals(const std::filesystem::path& data_dir);
std::vector<CutShortRemoval> finish_cut_short_removals(const std::filesystem::path& data_dir);

}  // namespace kiv
