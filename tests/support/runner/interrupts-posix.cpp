#include "interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "process/case_context.h"
#include "runner_interrupt.h"

namespace kivtest {

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

// How long an interrupted run may take to write its report before the
// process ends without it.
constexpr std::chrono::seconds kReportGrace{5};

// Takes SIGHUP, SIGINT and SIGTERM away from every thread created after it
// and handles them on a thread of its own: notes the interrupt (so that the
// tests it stops get no verdict), kills what the running tests started,
// removes their homes and lets the session finish its report; the process
// then ends with 128 + the signal's number. A second signal, or a report
// not written in time, ends the process at once.
struct InterruptHandler::Watch {
  Watch() {
    clear_interrupt();
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGHUP);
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

  // The next signal, and whether this process sent it. Without sigwaitinfo
  // (macOS) the sender is unknown: once stopping, every signal counts as the
  // destructor's wake-up.
  int next_signal(bool& from_this_process) {
#if KIV_HAVE_SIGWAITINFO
    siginfo_t info{};
    const int number = sigwaitinfo(&signals_, &info);
    from_this_process = number > 0 && info.si_pid == getpid();
    return number;
#else
    int number = 0;
    if (sigwait(&signals_, &number) != 0) return -1;
    from_this_process = stopping_;
    return number;
#endif
  }

  void wait_for_signal() {
    for (;;) {
      bool from_this_process = false;
      const int number = next_signal(from_this_process);
      if (number < 0) continue;  // EINTR
      // The destructor's wake-up comes from this process; a real interrupt
      // comes from elsewhere (a terminal, a shell, a supervisor).
      if (stopping_ && from_this_process) return;
      if (interrupt_signal() != 0) {
        TestContext::kill_and_clean_all();
        _exit(128 + interrupt_signal());
      }
      notice("interrupted: killing the tests' processes and removing their homes\n");
      note_interrupt(number, name_of(number));
      TestContext::kill_and_clean_all();
      if (!wait_for_report(kReportGrace)) {
        notice("interrupted: the report was not finished in time\n");
        _exit(128 + number);
      }
    }
  }

  static void notice(std::string_view text) {
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
  }

  static const char* name_of(int number) {
    switch (number) {
      case SIGHUP: return "SIGHUP";
      case SIGINT: return "SIGINT";
      default: return "SIGTERM";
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
