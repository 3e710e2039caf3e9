// Starts the real kiv executable against a scratch data directory, for the
// tests that need separate processes (pollers, concurrent senders, kills).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fd_io.h"
#include "tool_under_test.h"

extern char** environ;

namespace kiv::testing {

// The null-terminated array of pointers that exec and posix_spawn take.
inline std::vector<char*> argv_pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

class KivProcess {
 public:
  // Starts `kiv args...` with YRT_HOME=`data` and no KIV_SESSION_ID. Standard
  // input is `in_fd`; standard output goes to `out_fd`; standard error to
  // /dev/null.
  KivProcess(const std::vector<std::string>& args, const std::filesystem::path& data, int in_fd, int out_fd) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("YRT_HOME=") && !text.starts_with("KIV_SESSION_ID=")) env_strings.emplace_back(text);
    }
    env_strings.push_back("YRT_HOME=" + data.string());
    std::vector<std::string> argv_strings{tool_path()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int error = ::posix_spawn(&pid_, tool_path(), &actions, nullptr, argv_pointers(argv_strings).data(),
                                    argv_pointers(env_strings).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn kiv");
  }
  ~KivProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  KivProcess(const KivProcess&) = delete;
  KivProcess& operator=(const KivProcess&) = delete;

  // The exit status, or -1 when the process ended by a signal.
  int wait() {
    if (pid_ > 0) reap(0);
    return status_;
  }
  // False once the process has ended (and it is then reaped).
  bool running() { return pid_ > 0 && !reap(WNOHANG); }
  void kill_now() const { ::kill(pid_, SIGKILL); }

 private:
  bool reap(int options) {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (done != pid_) return false;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -1;
};

// Reads `fd` until end of file or until `limit` passes, whichever is first.
inline std::string read_until_eof(int fd, std::chrono::milliseconds limit, bool* reached_eof = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) break;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (reached_eof != nullptr) *reached_eof = true;
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (reached_eof != nullptr) *reached_eof = false;
  return data;
}

// A pipe whose ends close themselves.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

struct KivRun {
  int status = -1;
  std::string out;
};

// Runs kiv to completion with `input` on standard input.
inline KivRun run_kiv(const std::vector<std::string>& args, const std::filesystem::path& data,
                      std::string_view input = {}) {
  const UniqueFd in(::memfd_create("stdin", MFD_CLOEXEC));
  const UniqueFd out(::memfd_create("stdout", MFD_CLOEXEC));
  write_all(in.get(), input);
  ::lseek(in.get(), 0, SEEK_SET);
  KivRun run;
  run.status = KivProcess(args, data, in.get(), out.get()).wait();
  ::lseek(out.get(), 0, SEEK_SET);
  run.out = read_all(out.get());
  return run;
}

}  // namespace kiv::testing
