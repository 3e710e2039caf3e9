#include "runner.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "runner_options.h"
#include "runner_session.h"
#include "test_context.h"

namespace kivtest {
namespace {

// Takes SIGINT and SIGTERM away from every thread created after it and
// handles them on a thread of its own: kills what the running tests started,
// removes their homes and ends the process with 128 + the signal's number.
class InterruptHandler {
 public:
  InterruptHandler() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
    thread_ = std::thread([this] { wait_for_signal(); });
  }

  ~InterruptHandler() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    // A signal sent meanwhile is still pending and now takes its default
    // action, which is right: the run is over and nothing is left to clean.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  void wait_for_signal() {
    for (;;) {
      siginfo_t info{};
      const int number = sigwaitinfo(&signals_, &info);
      if (number < 0) continue;  // EINTR
      // The destructor's wake-up comes from this process; a real interrupt
      // comes from elsewhere (a terminal, a shell, a supervisor).
      if (stopping_ && info.si_pid == getpid()) return;
      constexpr char kNotice[] = "interrupted: killing the tests' processes and removing their homes\n";
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, kNotice, sizeof kNotice - 1);
      TestContext::kill_and_clean_all();
      _exit(128 + number);
    }
  }

  sigset_t signals_{};
  sigset_t previous_mask_{};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "native_kiv";
  std::string path = argv[0];
  return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int run_tests(std::span<const TestCase> table, int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const std::string program = program_name(argc, argv);
  ParsedOptions parsed = parse_runner_options(args);
  if (!parsed.options) {
    std::cerr << program << ": " << parsed.error << "\nRun '" << program << " --help' for the options.\n";
    return 2;
  }
  if (parsed.options->help) {
    std::cout << runner_usage(program);
    return 0;
  }
  // Writing to a child that already exited must fail with EPIPE, not end the
  // suite. The child-process layer restores the default in every child.
  ::signal(SIGPIPE, SIG_IGN);
  InterruptHandler interrupts;
  return run_session(table, *parsed.options, std::cout, std::cerr);
}

}  // namespace kivtest
