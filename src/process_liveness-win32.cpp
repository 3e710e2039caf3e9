#include "process_liveness.h"

#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <cstdint>
#include <optional>

namespace kiv {

namespace {

// A process handle closed when it goes out of scope.
struct ProcessHandle {
  HANDLE handle;
  explicit ProcessHandle(DWORD pid)
      : handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid)) {}
  ~ProcessHandle() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
};

std::optional<std::uint64_t> creation_time(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<DWORD> recorded_parent(DWORD self) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<DWORD> parent;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

}  // namespace

// Windows pids are 32-bit; 4294967295 stays out, as it does on POSIX.
std::int64_t largest_pid() { return std::int64_t{0xFFFFFFFE}; }

std::int64_t own_pid() { return ::GetCurrentProcessId(); }

// Windows keeps the pid of the process that started this one even after it
// has ended, and may since have handed that pid to another process. A
// parent created after this process cannot be the one that started it: then
// the starter has exited, which is 0 here (no holder), as init is on POSIX.
std::int64_t parent_pid() {
  const auto parent = recorded_parent(::GetCurrentProcessId());
  if (!parent || *parent == 0) return 0;
  const ProcessHandle process(*parent);
  if (process.handle == nullptr) return 0;
  const auto parent_created = creation_time(process.handle);
  const auto own_created = creation_time(::GetCurrentProcess());
  if (!parent_created || !own_created || *parent_created > *own_created) return 0;
  if (::WaitForSingleObject(process.handle, 0) != WAIT_TIMEOUT) return 0;
  return *parent;
}

// A process that has exited but whose handle someone still holds is like a
// zombie: it does not run.
bool process_runs(std::int64_t pid) {
  if (!pid_is_usable(pid)) return false;
  const ProcessHandle process(static_cast<DWORD>(pid));
  if (process.handle == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's process
  return ::WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT;
}

bool process_runs_tells_zombies() { return true; }

// LockFileEx has no call that names its holder.
std::vector<std::int64_t> lock_holders(int) { return {}; }

}  // namespace kiv
