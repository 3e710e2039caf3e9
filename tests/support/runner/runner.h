// The suite's test runner: selects tests by name, runs them on a pool of
// worker threads and reports each result, the failures' messages and a
// summary.
#pragma once

#include <iosfwd>
#include <span>

#include "case/case.h"

namespace kivtest {

// Parses the runner's options from argv, runs the selected tests of `table`
// (given in ascending byte order of names) and returns the process exit
// status: 0 only when every selected test passed, 1 when one failed, 2 for a
// bad command line, 3 when the report could not be written, 4 when no test
// was selected; a tool under test that cannot be run also makes it 1.
// SIGHUP, SIGINT and SIGTERM end the run with 129, 130 and 143
// after killing every running test's children and removing every registered
// home; the tests they stopped are reported cancelled.
struct RunnerOptions;
// The soak mode (--soak), when the suite is built with it.
using SoakMode = int (*)(const RunnerOptions& options, std::ostream& out, std::ostream& err);
int run_tests(std::span<const TestCase> table, int argc, char** argv, SoakMode soak = nullptr);

}  // namespace kivtest
