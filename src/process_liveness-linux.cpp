// The Linux process table: /proc shows every process, its state (a zombie
// included) and the kernel's pid limit, without signalling anyone. Where it
// shows nothing (no /proc at all), kill(pid, 0) answers instead.
#include "process_liveness.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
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

// What /proc cannot show is asked of the kernel with kill(2) and signal 0,
// which delivers nothing: a sandbox or chroot without /proc, a /proc
// mounted hidepid, a read that failed. Unknown is never "not running": a
// process that answers (also EPERM: it exists but is someone else's)
// runs, and only ESRCH says it does not.
bool kernel_knows(std::int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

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
    return kernel_knows(pid);
  }
  if (!stat) return kernel_knows(pid);
  const auto close_paren = stat->rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat->size()) return true;
  const char state = (*stat)[close_paren + 2];
  return state != 'Z' && state != 'X';
}

bool process_runs_tells_zombies() { return true; }

// /proc/locks has a line per lock, "1: FLOCK  ADVISORY  WRITE <pid>
// <major>:<minor>:<inode> 0 EOF" (major and minor in hex); a waiter's line
// has "->" after the number.
std::vector<std::int64_t> lock_holders(int fd) {
  std::vector<std::int64_t> holders;
  struct stat file {};
  if (::fstat(fd, &file) != 0) return holders;
  std::optional<std::string> table;
  try {
    table = read_file("/proc/locks");
  } catch (const std::system_error&) {
    return holders;
  }
  if (!table) return holders;
  char device[64];
  std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  std::istringstream lines(*table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> advisory >> mode >> pid >> where) || where != device) continue;
    std::int64_t holder = 0;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), holder).ec == std::errc() && holder > 0 &&
        holder != own_pid() && std::find(holders.begin(), holders.end(), holder) == holders.end())
      holders.push_back(holder);
  }
  return holders;
}

}  // namespace kiv
