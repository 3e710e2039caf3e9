// The events of a run. The session and the test pool print nothing: they
// emit every happening of a run as an event to a list of reporters, and each
// reporter (reporters.h) renders what it cares about. Every event comes from
// one thread, in the order the happenings were seen.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case/outcome.h"
#include "case/transcript.h"

namespace kivtest {

using RunnerClock = std::chrono::steady_clock;

// Before the first run.
struct SessionStart {
  std::string_view tool;        // KIV_BIN
  std::string_view source_dir;  // where the texts under test come from
  std::size_t tests = 0;        // selected
  std::size_t runs = 1;         // --repeat
  // Why the tool under test cannot be run, when it cannot; the selected
  // tests that need it (`not_run` of them) are then reported without running.
  std::optional<std::string> tool_problem;
  std::size_t not_run = 0;
  // --timeout: how long a test may run before the runner ends it.
  std::optional<std::chrono::milliseconds> timeout;
};

struct RunStart {
  std::size_t run = 1;  // from 1
  std::size_t runs = 1;
  std::size_t tests = 0;  // to run, those not run for want of the tool left out
};

struct RunEnd {
  std::size_t run = 1;
  std::size_t runs = 1;
  std::span<const TestOutcome> outcomes;  // in selection order, every selected test
  std::chrono::nanoseconds duration{};
  const char* interrupted_by = nullptr;  // "SIGINT" when an interrupt stopped the run
};

struct SessionEnd {
  std::span<const std::vector<TestOutcome>> runs;  // each in selection order
  std::span<const std::chrono::nanoseconds> run_durations;  // of each run
  std::chrono::nanoseconds duration{};
  const char* interrupted_by = nullptr;
};

// Why the pool gave up waiting for a test's thread.
enum class Abandoned { AfterTimeout, AfterInterrupt };

// A listener to the events of a session. Every event has an empty default,
// so that a reporter names only those it renders.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void session_started(const SessionStart&) {}
  virtual void run_started(const RunStart&) {}
  virtual void test_started(std::string_view /*name*/, RunnerClock::time_point /*at*/) {}
  // Once per test, when it has run longer than `threshold`.
  virtual void test_slow(std::string_view /*name*/, std::chrono::milliseconds /*threshold*/) {}
  // Once per test, when it has waited longer than `threshold` for `call` to end.
  virtual void test_waiting(std::string_view /*name*/, const AwaitedCall& /*call*/,
                            std::chrono::milliseconds /*threshold*/) {}
  // Its children were killed; `failure` is the message it will fail with.
  virtual void test_timed_out(std::string_view /*name*/, std::string_view /*failure*/) {}
  // Its thread did not return within `grace`; its outcome follows at once.
  virtual void test_abandoned(std::string_view /*name*/, Abandoned, std::chrono::milliseconds /*grace*/) {}
  // In the order the tests finish.
  virtual void test_finished(const TestOutcome&) {}
  // Once per run, when the pool sees the interrupt.
  virtual void run_interrupted(const char* /*signal_name*/) {}
  // While tests run, a few times a second at least.
  virtual void tick(RunnerClock::time_point /*now*/) {}
  virtual void run_finished(const RunEnd&) {}
  virtual void session_finished(const SessionEnd&) {}
};

// Passes every event on to each of its reporters, in the order they were
// added. A reporter added by reference must outlive the list; one adopted
// lives as long as the list.
class ReporterList : public Reporter {
 public:
  void add(Reporter& reporter) { reporters_.push_back(&reporter); }
  void adopt(std::unique_ptr<Reporter> reporter) {
    add(*reporter);
    owned_.push_back(std::move(reporter));
  }

  void session_started(const SessionStart& e) override { for (auto& r : reporters_) r->session_started(e); }
  void run_started(const RunStart& e) override { for (auto& r : reporters_) r->run_started(e); }
  void test_started(std::string_view name, RunnerClock::time_point at) override {
    for (auto& r : reporters_) r->test_started(name, at);
  }
  void test_slow(std::string_view name, std::chrono::milliseconds threshold) override {
    for (auto& r : reporters_) r->test_slow(name, threshold);
  }
  void test_waiting(std::string_view name, const AwaitedCall& call, std::chrono::milliseconds threshold) override {
    for (auto& r : reporters_) r->test_waiting(name, call, threshold);
  }
  void test_timed_out(std::string_view name, std::string_view failure) override {
    for (auto& r : reporters_) r->test_timed_out(name, failure);
  }
  void test_abandoned(std::string_view name, Abandoned why, std::chrono::milliseconds grace) override {
    for (auto& r : reporters_) r->test_abandoned(name, why, grace);
  }
  void test_finished(const TestOutcome& e) override { for (auto& r : reporters_) r->test_finished(e); }
  void run_interrupted(const char* signal_name) override { for (auto& r : reporters_) r->run_interrupted(signal_name); }
  void tick(RunnerClock::time_point now) override { for (auto& r : reporters_) r->tick(now); }
  void run_finished(const RunEnd& e) override { for (auto& r : reporters_) r->run_finished(e); }
  void session_finished(const SessionEnd& e) override { for (auto& r : reporters_) r->session_finished(e); }

 private:
  std::vector<Reporter*> reporters_;
  std::vector<std::unique_ptr<Reporter>> owned_;
};

}  // namespace kivtest
