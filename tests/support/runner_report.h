// The runner's reports. The runner calls a reporter from one thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <span>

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

// Pretty and terse reports go to `out`. JUnit puts only the XML on `out` and
// the summary on `err`.
std::unique_ptr<Reporter> make_reporter(ReportFormat format, std::ostream& out, std::ostream& err);
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::ostream& err);

// The closing lines of every format: "result: N passed, N failed" and the
// total time.
void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total);

}  // namespace kivtest
