// Pieces of the console report shared by its source files.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>

#include "case/outcome.h"

namespace kivtest {

struct TailStyle {
  bool color = false;
  std::string program;  // as invoked, for the command that runs a test alone
  std::size_t runs = 1;
  std::string tool_problem;  // "<tool>: <why>" when the tool cannot be run
};

// What follows the summary on the console: each failed test with the first
// line of its message (with the earlier call that crashed, if one did) and
// the command that runs it alone, the tests not run
// for want of the tool, the processes left running, and the slowest tests.
// `shown` holds each test once; `all` every outcome of every run.
void write_report_tail(std::ostream& out, std::span<const TestOutcome> shown, std::span<const TestOutcome> all,
                       const TailStyle& style);

}  // namespace kivtest
