// Runs tests on a pool of worker threads while the calling thread watches
// the running ones and emits what happens to them as events (started, slow,
// timed out, abandoned, finished, interrupted, and a tick a few times a
// second); it prints nothing. A test running past `slow_after` is reported
// slow once, and once when it has waited long for one call; one running past `timeout` has its children killed (so that its
// blocked waits return) and fails with a message naming the timeout and the
// commands still running. After an interrupt no test starts, and the
// running ones get `kill_grace` to return.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "case/case.h"
#include "case/outcome.h"
#include "report/events.h"

namespace kivtest {

struct PoolSettings {
  std::size_t threads = 1;
  std::optional<std::chrono::seconds> timeout;
  std::chrono::milliseconds slow_after{std::chrono::seconds(60)};
  // A test that has waited this long for one of its calls to end is
  // reported once, with the call and the bound of that wait.
  std::chrono::milliseconds wait_note_after{std::chrono::seconds(5)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};
  // A process left running with the test's home fails a test that passed.
  bool leaks_fail = false;
};

struct PoolResult {
  // In the order of `tests`. After an interrupt (see runner_interrupt.h) the
  // tests it stopped, and those it kept from starting, are cancelled.
  std::vector<TestOutcome> outcomes;
  // A timed-out test did not return even after its children were killed; its
  // thread still runs, detached, and the process must end without returning
  // from main (see run_session).
  bool abandoned_thread = false;
  // The interrupt that stopped the run ("SIGINT"), or null.
  const char* interrupted_by = nullptr;
};

// Emits the events of the tests to `events`, on the calling thread.
PoolResult run_test_pool(std::span<const TestCase> tests, const PoolSettings& settings, Reporter& events);

// "timed out after 5 s; still running: /path/kiv poll p2ptest --once".
std::string timeout_message(std::chrono::seconds timeout, const std::vector<std::string>& commands);

}  // namespace kivtest
