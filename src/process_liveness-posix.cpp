// The portable POSIX form of the process table, for systems without /proc
// (macOS and the BSDs). Without a table to read, a process is asked for by
// kill(2) with signal 0, which delivers nothing. That is safe only for a
// usable pid: 0 and -1 would address whole process groups, and those never
// pass pid_is_usable. A process that has exited but is not yet reaped (a
// zombie) still answers, so it counts as running until its parent reaps it.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "process_liveness.h"

namespace kiv {

// No portable call names the kernel's limit; pid_t bounds every pid it can
// hand out, and refuses the wrapped values such as 4294967295.
std::int64_t largest_pid() { return std::numeric_limits<pid_t>::max(); }

std::int64_t own_pid() { return ::getpid(); }

std::int64_t parent_pid() { return ::getppid(); }

bool process_runs(std::int64_t pid) {
  if (!pid_is_usable(pid)) return false;
  // EPERM: the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool process_runs_tells_zombies() { return false; }

// flock has no call that names its holder.
std::vector<std::int64_t> lock_holders(int) { return {}; }

}  // namespace kiv
