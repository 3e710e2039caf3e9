// What the runner's tests share: a session run in memory, options for a
// stand-in tool, and small tests that pass, fail, hang or interrupt the run.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "case/case.h"
#include "case/failure.h"
#include "checks/check.h"
#include "process/subprocess.h"
#include "report/report_formats.h"
#include "runner/runner.h"
#include "runner/runner_interrupt.h"
#include "runner/runner_options.h"
#include "runner/runner_session.h"

namespace kivtest {

inline ParsedOptions parse(std::vector<std::string_view> args) { return parse_runner_options(args); }

struct SessionRun {
  int status;
  std::string out;
  std::string err;
};

inline SessionRun run(std::span<const TestCase> table, const RunnerOptions& options) {
  std::ostringstream out, err;
  int status = run_session(table, options, out, err);
  return {status, out.str(), err.str()};
}

// Any executable stands for the tool: these tests run none.
inline constexpr std::string_view kSomeTool = "/bin/sh";

inline RunnerOptions with_threads(std::size_t threads, std::string_view format = "pretty") {
  RunnerOptions options;
  options.tool = kSomeTool;
  options.test_threads = threads;
  options.format = find_report_format(format);
  return options;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs xmllint on `xml`, returning its standard output or nullopt when it is
// not installed.
inline std::optional<Output> xmllint(const std::string& xml, std::vector<std::string> args) {
  if (!std::filesystem::exists("/usr/bin/xmllint")) return std::nullopt;
  Command command("/usr/bin/xmllint");
  for (std::string& arg : args) command.arg(std::move(arg));
  return command.arg("-").input(xml).run();
}

inline void passes() {}
inline void fails_check() { throw TestFailure("setup should exit 0\n  expected: 0\n    actual: 1"); }
inline void fails_unexpectedly() { throw std::runtime_error("No such file or directory (errno 2)"); }
inline void throws_non_exception() { throw 42; }
// Forgets the interrupt a test simulated, whatever the test's outcome.
struct InterruptReset {
  ~InterruptReset() { clear_interrupt(); }
};

inline void interrupts_the_run() {
  note_interrupt(SIGINT, "SIGINT");
  // What the runner's kill makes of a test's wait: a failure that is no verdict.
  fail("setup testid should exit 0\n  expected: 0\n    actual: -1");
}

inline void waits_on_sleep_child() {
  Output output = Command("sleep").arg("100").run();
  // The timeout, not this, must be what the report says.
  fail("sleep ended with " + output.status.describe());
}

inline void blocks_forever() {
  std::promise<void> never;
  never.get_future().wait();
}

// Counts its runs, to show a test that never ran.
inline std::atomic<int> tests_run{0};
inline void counts_its_run() { ++tests_run; }

// Fails every other time it runs: a flaky test.
inline std::atomic<int> flaky_calls{0};
inline void fails_every_other_call() {
  if (flaky_calls++ % 2 == 1) fail("flaked");
}

}  // namespace kivtest
