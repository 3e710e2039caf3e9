// Runs tests on a pool of worker threads while the calling thread reports
// finished tests and watches the running ones: a test running past
// `slow_after` is noted once; one running past `timeout` has its children
// killed (so that its blocked waits return) and fails with a message naming
// the timeout and the commands still running. After an interrupt no test
// starts, and the running ones get `kill_grace` to return.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "runner.h"
#include "test_outcome.h"

namespace kivtest {

struct PoolSettings {
  std::size_t threads = 1;
  std::optional<std::chrono::seconds> timeout;
  std::chrono::milliseconds slow_after{std::chrono::seconds(60)};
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
};

// Calls `on_finished` on the calling thread as each test finishes; notes on
// slow and timed-out tests go to `notices`.
PoolResult run_test_pool(std::span<const TestCase> tests, const PoolSettings& settings,
                         const std::function<void(const TestOutcome&)>& on_finished, std::ostream& notices);

// "timed out after 5 s; still running: /path/kiv poll p2ptest --once".
std::string timeout_message(std::chrono::seconds timeout, const std::vector<std::string>& commands);

}  // namespace kivtest
