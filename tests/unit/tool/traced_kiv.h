// A kiv process started the hard way: under strace with one fault injected
// or under a shell with a lower limit, in a process group of its own, with
// the standard streams the test gives it. The tests of exhausted resources
// and of lock waits share it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "hostile_scene.h"
#include "kiv_fixture.h"
#include "kiv_process.h"
#include "scratch_stream.h"
#include "strace_injection.h"
#include "temp_dir.h"
#include "tool_under_test.h"

extern char** environ;

namespace kiv::testing {

namespace traced_kiv_detail {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kStrace = "/usr/bin/strace";

// The tool under test sleeps on inotify (not its portable look-again form,
// which kiv_portable and a KIV_PORTABLE_POSIX build have).
inline const bool kToolUsesInotify = tool_uses_inotify();

// Why strace cannot inject faults here, or nothing when it can.
inline std::optional<std::string> strace_missing() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::access(kStrace, X_OK) != 0) return "strace is not installed (scripts/install-deps.sh installs it)";
    if (std::system("/usr/bin/strace -qq -o /dev/null -e inject=getpid:error=EPERM true >/dev/null 2>&1") != 0)
      return "strace cannot trace here (ptrace is not permitted)";
    return std::nullopt;
  }();
  return reason;
}

// How a kiv call is started: under strace with one injection, or under a
// shell with a lower limit on open files, or as it is.
struct Fault {
  std::string name;
  std::vector<std::string> prefix;
  bool needs_strace = false;
};

inline Fault inject(const std::string& rule) {
  return {"strace -e inject=" + rule, strace_injecting(rule), true};
}

inline Fault open_files_limit(int limit) {
  const std::string n = std::to_string(limit);
  return {"ulimit -n " + n, {"/bin/sh", "-c", "ulimit -n " + n + " && exec \"$@\"", "sh"}, false};
}

// A kiv process in a process group of its own (strace and its tracee are
// killed together), with YRT_HOME set and the given standard streams.
class TracedKiv {
 public:
  TracedKiv(const Fault& fault, const std::vector<std::string>& args, const fs::path& data, int in, int out, int err) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("YRT_HOME=") && !text.starts_with("KIV_")) env.emplace_back(text);
    }
    env.push_back("YRT_HOME=" + data.string());
    std::vector<std::string> argv = fault.prefix;
    argv.push_back(tool_path());
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // SIGPIPE back at its default in the child, whatever this test ignores.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = ::posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, argv_pointers(argv).data(),
                                    argv_pointers(env).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
  }
  ~TracedKiv() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TracedKiv(const TracedKiv&) = delete;
  TracedKiv& operator=(const TracedKiv&) = delete;

  // The exit status (-1 for a signal), or nothing when it did not end
  // within `bound` (it is then killed).
  std::optional<int> finish(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Outcome {
  std::optional<int> status;  // nothing: killed after the bound
  std::string out;
  std::string err;
};

inline Outcome run_faulted(const Fault& fault, const std::vector<std::string>& args, const fs::path& data,
                    std::string_view input = {}) {
  const UniqueFd in = scratch_stream_with(input);
  const UniqueFd out = scratch_stream();
  const UniqueFd err = scratch_stream();
  Outcome outcome;
  outcome.status = TracedKiv(fault, args, data, in.get(), out.get(), err.get()).finish(kBound);
  outcome.out = stream_contents(out.get());
  outcome.err = stream_contents(err.get());
  return outcome;
}

// A fresh data directory with the perch "bob", held by this test.
struct Home {
  TempDir dir;
  fs::path data = dir.path() / ".yrt";
  fs::path bob = data / "kivery" / "bob";
  Home() {
    for (const char* sub : {"inbox", "incoming", "senders"}) fs::create_directories(bob / sub);
    KivFixture::write_file(bob / "ready", "");
    KivFixture::write_file(bob / "info.json",
                           R"({"kiv_id":"bob","pid":)" + std::to_string(::getpid()) + R"(,"state":"listener"})");
  }
  std::vector<std::string> inbox() const { return entries(bob / "inbox"); }
};

}  // namespace traced_kiv_detail

using traced_kiv_detail::Fault;
using traced_kiv_detail::Home;
using traced_kiv_detail::inject;
using traced_kiv_detail::kToolUsesInotify;
using traced_kiv_detail::open_files_limit;
using traced_kiv_detail::Outcome;
using traced_kiv_detail::run_faulted;
using traced_kiv_detail::strace_missing;
using traced_kiv_detail::TracedKiv;

}  // namespace kiv::testing
