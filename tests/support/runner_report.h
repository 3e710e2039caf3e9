// The runner's reports. The session and the test pool print nothing: they
// emit every happening of a run as an event to a list of reporters, and each
// reporter renders what it cares about (the console report, the JUnit
// document, the summary over repeated runs, the status line of a terminal).
// Every event comes from one thread, in the order the happenings were seen.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner_options.h"
#include "test_outcome.h"
#include "transcript.h"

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
// added. The reporters must outlive the list.
class ReporterList : public Reporter {
 public:
  void add(Reporter& reporter) { reporters_.push_back(&reporter); }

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
};

// What the console report shows beyond verdicts and failure messages.
struct ConsoleStyle {
  bool color = false;            // verdicts, failure headers and the result line
  bool show_output = false;      // the tool calls of passing tests too
  bool escape_messages = false;  // pretty only: control bytes of messages escaped (for a terminal)
  // A line on `err` when a test has waited long for a call: where no
  // status line shows what runs (a pipe, a file, a CI log).
  bool note_waits = false;
  // The program as invoked, for the command that runs a failed test alone.
  std::string program = "native_kiv";
};

// How much of the run the console reporter shows.
enum class ConsoleForm {
  Pretty,   // a line per test, the failures, the summary and the closing sections
  Terse,    // a character per test, then as pretty; messages stay byte for byte
  Summary,  // the header and the summary only: beside a JUnit document on standard output
};

// The console report. The report goes to `out`; the notes on slow, timed-out
// and abandoned tests and the tool that cannot be run go to `err`. A failure
// shows its message, then the test's tool calls, then its home. After
// `--repeat N`, a line per run, then the failures of the first run each test
// failed in and the summary over every run.
std::unique_ptr<Reporter> make_console_reporter(ConsoleForm form, std::ostream& out, std::ostream& err,
                                                ConsoleStyle style);

// After `--repeat N`: the tests that did not pass every run with their
// passes and failures, then the flaky tests (some runs passed, some failed)
// and those that failed every run.
std::unique_ptr<Reporter> make_repeat_reporter(std::ostream& out);

// While tests run, one line on the terminal naming each running test and
// how long it has been running, redrawn at most every `redraw` and cut to
// `width` columns. It is erased before every other event, so that nothing
// else is written over it, and at the end of each run. Only for a terminal.
std::unique_ptr<Reporter> make_status_line(std::ostream& out, std::size_t width,
                                           std::chrono::milliseconds redraw = std::chrono::milliseconds(250));

// The JUnit document of the session on `out`, written when it ends: a
// `testsuite` per run (named "native_kiv", or "native_kiv.run<N>" after
// `--repeat`, as is the test cases' class, so that runs stay apart). Tests
// without a verdict are <skipped/>; tests not run because the tool cannot be
// run are <error/>. A failure's whole message is the `message` attribute
// and the element's text; its tool calls and home go to system-err (with
// `show_output`, the tool calls of passing tests too).
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, bool show_output);

// The JUnit document written to a file whole or not at all: the temporary
// file beside it is created at once, so that a path that cannot be written
// is known before the first test, and renamed over `path` at the end.
class JunitFileReporter : public Reporter {
 public:
  // Null, with `error` set, when `path` names a folder or the temporary
  // file cannot be created (its folder is missing or not writable).
  static std::unique_ptr<JunitFileReporter> open(const std::string& path, bool show_output, std::string& error);
  // After the session: why the file could not be written, if it could not.
  virtual std::optional<std::string> error() const = 0;
};

// The closing lines of every console form: "result: N passed, N failed"
// (with the cancelled and unrun tests, a line naming the interrupt that
// stopped the run, and "in N runs" after `--repeat`) and the total time.
void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total,
                   const char* interrupted_by, std::size_t runs = 1, bool color = false);

// Whole milliseconds, as the report shows a duration.
long long whole_milliseconds(std::chrono::nanoseconds duration);

// "50 ms", or "2 s" for a whole number of seconds.
std::string describe_duration(std::chrono::milliseconds duration);
// What ends a wait for `call`: "the suite kills it 15 s into the wait", or
// that nothing but --timeout does.
std::string wait_bound(const AwaitedCall& call);

// The first line of a failure message, cut to a length a summary line can
// show (on a character boundary, with "..." where it was cut).
std::string first_line(std::string_view message);

}  // namespace kivtest
