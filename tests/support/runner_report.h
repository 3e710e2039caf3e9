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

// What a report shows beyond verdicts and failure messages.
struct ReportDetail {
  bool color = false;            // pretty and terse only
  bool show_output = false;      // the tool calls of passing tests too
  bool escape_messages = false;  // pretty only: control bytes of messages escaped (for a terminal)
};

// Pretty and terse reports go to `out`. JUnit puts only the XML on `out` and
// the summary on `err`. A failure shows its message, then the test's tool
// calls, then its home as it was removed.
std::unique_ptr<Reporter> make_reporter(ReportFormat format, std::ostream& out, std::ostream& err,
                                        ReportDetail detail = {});
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::ostream& err, bool show_output = false);

// The closing lines of every format: "result: N passed, N failed" (with the
// cancelled and unrun tests when an interrupt stopped the run, and a line
// naming the signal) and the total time.
void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total);

// What follows the summary on the console: the failed tests' names, the
// processes left running, and the slowest tests with their times.
void write_report_tail(std::ostream& out, std::span<const TestOutcome> outcomes, bool color);

// The JUnit XML document of a run; tests without a verdict are <skipped/>.
// A failure's whole message is the `message` attribute and the element's
// text; its tool calls and home go to system-err (with `show_output`, the
// tool calls of passing tests too).
void write_junit(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total,
                 bool show_output = false);

// Writes the JUnit document to `path` whole or not at all (through a
// temporary file renamed over it). Returns the error, if any.
std::optional<std::string> write_junit_file(const std::string& path, std::span<const TestOutcome> outcomes,
                                            std::chrono::nanoseconds total, bool show_output = false);

// After `--repeat N`: each test's passes and failures over the runs, the
// flaky tests (some runs passed, some failed) and those that failed every run.
void write_repeat_report(std::ostream& out, std::span<const std::vector<TestOutcome>> runs);

}  // namespace kivtest
