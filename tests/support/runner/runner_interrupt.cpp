/*
 * Keeps one interrupt and one report flag for the whole process: the interrupt in atomics read
 * without a lock, the flag under a mutex whose condition variable wakes wait_for_report.
 */
#include "runner_interrupt.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kivtest {
namespace {

std::atomic<int> caught_signal{0};
std::atomic<const char*> caught_signal_name{nullptr};

struct ReportState {
  std::mutex mutex;
  std::condition_variable written_changed;
  bool written = false;
};

ReportState& report_state() {
  static ReportState state;
  return state;
}

}  // namespace

void note_interrupt(int signal_number, const char* name) {
  // The name first: whoever sees the number also finds the name.
  const char* no_name = nullptr;
  // The exchange succeeds only while the name is null, so a second signal changes neither name nor
  // number.
  if (!caught_signal_name.compare_exchange_strong(no_name, name)) return;
  caught_signal = signal_number;
}

int interrupt_signal() { return caught_signal.load(); }

const char* interrupt_signal_name() { return interrupt_signal() == 0 ? nullptr : caught_signal_name.load(); }

void clear_interrupt() {
  caught_signal = 0;
  caught_signal_name = nullptr;
  std::lock_guard lock(report_state().mutex);
  report_state().written = false;
}

void note_report_written() {
  ReportState& state = report_state();
  {
    std::lock_guard lock(state.mutex);
    state.written = true;
  }
  state.written_changed.notify_all();
}

bool wait_for_report(std::chrono::milliseconds limit) {
  ReportState& state = report_state();
  std::unique_lock lock(state.mutex);
  // The predicate returns true at once if the report was written before the wait began, and keeps
  // a spurious wake-up from counting.
  return state.written_changed.wait_for(lock, limit, [&] { return state.written; });
}

}  // namespace kivtest
