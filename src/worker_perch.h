// Worker perches: one per sub-agent, nested inside the parent's perch as
// <parent>/nested/<parent>-w<N>/. N comes from the parent's .working-counter,
// which is only ever read and advanced under an exclusive flock(2) on that
// file, so concurrent hooks for one parent never hand out the same number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace kiv
