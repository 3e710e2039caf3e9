// This process, its parent, and whether the process that holds a perch
// still runs. A pid read from a record is only data: it is never passed to
// kill(2), not even with signal 0, because 0 or 4294967295 (-1 as pid_t)
// would address whole process groups.
#pragma once

#include <cstdint>

namespace kiv {

// The largest pid the system hands out (/proc/sys/kernel/pid_max, or the
// kernel's 2^22 ceiling when that cannot be read).
std::int64_t largest_pid();

// A pid can name a holder only when it is in 2..largest_pid(). Pid 1 is
// init, which adopts every orphan: a kiv whose starter had exited sees it
// as its parent, and init never ends, so it would hold a perch for ever.
bool pid_is_usable(std::int64_t pid);

// This process and its parent.
std::int64_t own_pid();
std::int64_t parent_pid();

// True when `pid` is usable and /proc shows a process with it that has not
// already exited (a zombie does not count as running).
bool process_runs(std::int64_t pid);

}  // namespace kiv
