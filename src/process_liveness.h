// This process, its parent, and whether the process that holds a perch
// still runs. A pid read from a record is only data until pid_is_usable
// accepts it: 0 or 4294967295 (-1 as pid_t) would address whole process
// groups. Nothing here sends a signal that is delivered.
#pragma once

#include <cstdint>
#include <vector>

namespace kiv {

// The largest pid the system hands out (on Linux /proc/sys/kernel/pid_max,
// or the kernel's 2^22 ceiling when that cannot be read; elsewhere the
// largest pid_t).
std::int64_t largest_pid();

// A pid can name a holder only when it is in 2..largest_pid(). Pid 1 is
// init, which adopts every orphan: a kiv whose starter had exited sees it
// as its parent, and init never ends, so it would hold a perch for ever.
inline bool pid_is_usable(std::int64_t pid) { return pid >= 2 && pid <= largest_pid(); }

// This process and its parent.
std::int64_t own_pid();
std::int64_t parent_pid();

// True when `pid` is usable and the system shows a running process with it.
bool process_runs(std::int64_t pid);

// Whether process_runs() tells a process that has exited but is not yet
// reaped (a zombie) from a running one. The Linux form reads the state from
// /proc; the portable POSIX form cannot, and counts a zombie as running.
bool process_runs_tells_zombies();

// The processes that hold a lock on the open file `fd`, other than this
// one, where the system tells (Linux: /proc/locks); empty where it does
// not, or when it cannot be read. For what a wait says, never a verdict.
std::vector<std::int64_t> lock_holders(int fd);

}  // namespace kiv
