// The Linux process table: /proc shows every process, its state (a zombie
// included) and the kernel's pid limit, without signalling anyone.
#include "process_liveness.h"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "fd_io.h"

namespace kiv {

namespace {
constexpr std::int64_t kKernelPidCeiling = std::int64_t{1} << 22;

std::int64_t read_largest_pid() {
  const auto text = read_file("/proc/sys/kernel/pid_max");
  std::int64_t value = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc() ||
      value <= 1)
    return kKernelPidCeiling;
  // pid_max is one past the largest pid that is handed out.
  return value - 1;
}

}  // namespace

std::int64_t largest_pid() {
  static const std::int64_t cached = read_largest_pid();
  return cached;
}

std::int64_t own_pid() { return ::getpid(); }

std::int64_t parent_pid() { return ::getppid(); }

bool process_runs(std::int64_t pid) {
  if (!pid_is_usable(pid)) return false;
  // /proc/<pid>/stat is "pid (comm) S ...": the state letter follows the
  // last ')' since comm may itself contain parentheses.
  std::optional<std::string> stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::system_error&) {
    return false;  // the process went away while we read
  }
  if (!stat) return false;
  const auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat->size()) return true;
  const char state = (*stat)[close_paren + 2];
  return state != 'Z' && state != 'X';
}

bool process_runs_tells_zombies() { return true; }

}  // namespace kiv
