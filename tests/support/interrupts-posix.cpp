#include "interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "test_context.h"

namespace kivtest {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// Takes SIGINT and SIGTERM away from every thread created after it and
// handles them on a thread of its own: kills what the running tests started,
// removes their homes and ends the process with 128 + the signal's number.
struct InterruptHandler::Watch {
  Watch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_mask_);
    thread_ = std::thread([this] { wait_for_signal(); });
  }

  ~Watch() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    // A signal sent meanwhile is still pending and now takes its default
    // action, which is right: the run is over and nothing is left to clean.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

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

InterruptHandler::InterruptHandler() : watch_(std::make_unique<Watch>()) {}

InterruptHandler::~InterruptHandler() = default;

}  // namespace kivtest
