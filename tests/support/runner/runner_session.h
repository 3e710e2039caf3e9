// One run of the runner with its options already parsed: lists or runs the
// selected tests and reports to the given streams. Signal handling is the
// caller's (run_tests).
#pragma once

#include <ostream>
#include <span>

#include "case/case.h"
#include "runner_options.h"

namespace kivtest {

// The runner's exit statuses (an interrupt adds 128 + its signal's number).
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitReportUnwritten = 3;
constexpr int kExitNoTests = 4;

// Returns the exit status. When a timed-out test never returned, its thread
// cannot be joined: the session then removes every registered home, flushes
// the streams and ends the process with the status instead of returning.
int run_session(std::span<const TestCase> table, const RunnerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kivtest
