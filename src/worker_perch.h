// Making worker perches: one per sub-agent, nested inside the parent's
// perch as <parent>/nested/<parent>-w<N>/. N comes from the parent's
// .working-counter, which is only ever read and advanced under an exclusive
// lock on that file, so concurrent hooks for one parent never hand out the
// same number. Removing them is worker_removal.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "perch_paths.h"
#include "perch_record.h"

namespace kiv {

// The parent's worker counter: the last worker number handed out.
inline constexpr std::string_view kWorkerCounterFile = ".working-counter";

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
// worker ids would not be valid ids (too long). A parent at
// kMaxWorkerNesting gets no worker (ToolError). Throws RoomError or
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

// The place in <data>/.trash of the worker `id`, when a removal in progress
// or cut short holds it there. Set-up makes no second place for such an id.
std::optional<std::filesystem::path> trashed_place(const std::filesystem::path& data_dir, std::string_view id);

// The worker id of a trash entry "<id>.<pid>.<n>", or nothing.
std::optional<std::string> trashed_id(std::string_view name);

}  // namespace kiv
