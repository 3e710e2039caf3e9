// The suite's test runner: selects tests by name, runs them on a pool of
// worker threads and reports each result, the failures' messages and a
// summary. A test passes by returning and fails by throwing: a TestFailure
// carries its message whole; any other exception's what() stands for one.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivtest {

using TestFn = void (*)();

// Whether a test runs the tool under test. When the tool cannot be run,
// the runner says so once and runs only the tests that need nothing.
enum class Needs { Tool, Nothing };

struct TestCase {
  std::string_view name;
  TestFn fn;
  Needs needs = Needs::Tool;
};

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

// Recovers a failure message, byte for byte, from a pretty or terse report.
//
// The report lists failures after a line "failures:", each as a header line
// "---- <name> (<N> bytes) ----", then exactly the N bytes of the message,
// then a newline. The byte count makes the message recoverable whatever it
// contains (blank lines, lines that look like headers, no final newline).
// Returns nullopt when the report shows no failure for `test_name`.
std::optional<std::string> extract_failure_message(std::string_view report, std::string_view test_name);

}  // namespace kivtest
