// The runner's reports. The runner calls a reporter from one thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner_options.h"
#include "test_outcome.h"

namespace kivtest {

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(std::size_t test_count) = 0;
  // In the order the tests finish.
  virtual void test_finished(const TestOutcome& outcome) = 0;
  // `outcomes` in selection order.
  virtual void run_finished(std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total) = 0;
};

// Pretty and terse reports go to `out`, in colour when `color` is set. JUnit
// puts only the XML on `out` and the summary on `err`.
std::unique_ptr<Reporter> make_reporter(ReportFormat format, std::ostream& out, std::ostream& err, bool color = false);
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::ostream& err);

// The closing lines of every format: "result: N passed, N failed" (with the
// cancelled and unrun tests when an interrupt stopped the run, and a line
// naming the signal) and the total time.
void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total);

// What follows the summary on the console: the failed tests' names, the
// processes left running, and the slowest tests with their times.
void write_report_tail(std::ostream& out, std::span<const TestOutcome> outcomes, bool color);

// The JUnit XML document of a run; tests without a verdict are <skipped/>.
void write_junit(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total);

// Writes the JUnit document to `path` whole or not at all (through a
// temporary file renamed over it). Returns the error, if any.
std::optional<std::string> write_junit_file(const std::string& path, std::span<const TestOutcome> outcomes,
                                            std::chrono::nanoseconds total);

// After `--repeat N`: each test's passes and failures over the runs, the
// flaky tests (some runs passed, some failed) and those that failed every run.
void write_repeat_report(std::ostream& out, std::span<const std::vector<TestOutcome>> runs);

}  // namespace kivtest
