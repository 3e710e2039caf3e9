// What running one test came to.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kivtest {

// A test without a verdict: an interrupt stopped it while it ran, or came
// before it started; or it was not run because the tool under test cannot
// be run (which fails the run, though the test has no message of its own).
enum class Cancelled { No, WhileRunning, BeforeStart, NoTool };

struct TestOutcome {
  std::string name;
  bool passed = false;
  std::string message;  // the failure message, byte for byte; empty when passed
  // A failure's note on an earlier call that crashed or was killed, also the
  // message's last line (see Transcript::earlier_crash); may be empty.
  std::string earlier_crash;
  // A failure's note on the call its check judged when that call crashed
  // (see Transcript::judged_crash), for the summary line; may be empty.
  std::string judged_crash;
  std::string transcript;  // the tool calls the test made, rendered; may be empty
  std::string home;        // a failing test's home as it was removed; may be empty
  std::chrono::nanoseconds duration{};
  Cancelled cancelled = Cancelled::No;
  // Processes found running with the test's home after it, each "pid N: command line"; all were killed.
  std::vector<std::string> leaked;

  bool failed() const { return !passed && cancelled == Cancelled::No; }
};

// A predicate for the standard algorithms (libc++ 14 has no std::ranges::all_of).
inline bool has_passed(const TestOutcome& outcome) { return outcome.passed; }
inline bool has_failed(const TestOutcome& outcome) { return outcome.failed(); }
inline bool was_stopped(const TestOutcome& outcome) { return outcome.cancelled == Cancelled::WhileRunning; }
inline bool never_started(const TestOutcome& outcome) {
  return outcome.cancelled == Cancelled::BeforeStart || outcome.cancelled == Cancelled::NoTool;
}
inline bool lacked_the_tool(const TestOutcome& outcome) { return outcome.cancelled == Cancelled::NoTool; }
inline bool has_no_verdict(const TestOutcome& outcome) { return outcome.cancelled != Cancelled::No; }

}  // namespace kivtest
