// Runs a built suite against the faulty stand-in tool and judges its verdict.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/subprocess.h"

namespace kivtest::selftest {

// What this binary was built beside: the suite built against the faulty
// stand-in tool, against a tool that is not there and against one that
// cannot start; the reference kiv; the stand-in; the suite's sources.
// Defined in a file generated for the build, so that the test files name
// no path of it and compile alike in every clone.
extern const std::string_view kFaultySuite;
extern const std::string_view kMissingToolSuite;
extern const std::string_view kUnstartableToolSuite;
extern const std::string_view kHeaderlessToolSuite;  // KIV_BIN: a script without "#!"
extern const std::string_view kHeaderlessKiv;
extern const std::string_view kReferenceKiv;
extern const std::string_view kFaultyKiv;
extern const std::string_view kSuiteSourceDir;

struct SuiteRun {
  int exit_code = -1;
  std::string report;                    // the suite's standard output
  std::string errors;                    // its standard error
  bool left_temporary_files = false;     // anything left in its TMPDIR
};

// Extra runner options and environment for one run of a suite.
struct SuiteOptions {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

// Runs one test of `suite` (matched exactly) with the stand-in's fault
// `scenario` selected and a private TMPDIR.
SuiteRun run_suite(std::string_view suite, std::string_view scenario, std::string_view test_name,
                   const SuiteOptions& options = {});

// The command that run_suite runs, for a test that drives the suite itself;
// `tmpdir` becomes its TMPDIR.
Command suite_command(std::string_view suite, std::string_view scenario, std::string_view test_name,
                      const std::string& tmpdir, const SuiteOptions& options = {});

// A fresh private directory under the system's temporary directory.
std::string make_temp_dir(std::string_view prefix);

// One row of a scenario table: with `scenario`, test `test` must pass
// (`failure` empty) or fail with exactly `failure`. In `failure`, "{ANY}"
// matches any text (for values that differ between runs, such as paths).
struct Scenario {
  std::string_view scenario;
  std::string_view test;
  std::optional<std::string_view> failure;
};
std::ostream& operator<<(std::ostream& out, const Scenario& scenario);
std::string scenario_name(const Scenario& scenario);

// The gtest check for a row, run against the faulty-tool suite.
void expect_verdict(const Scenario& row, std::string_view suite = kFaultySuite);

}  // namespace kivtest::selftest

// Declares a table of scenario rows as a parameterized gtest suite; use it
// inside namespace kivtest::selftest.
#define KIV_SCENARIO_TABLE(prefix, ...)                                                            \
  INSTANTIATE_TEST_SUITE_P(prefix, FaultyToolScenario, testing::Values(__VA_ARGS__),               \
                           [](const testing::TestParamInfo<::kivtest::selftest::Scenario>& row) { \
                             return ::kivtest::selftest::scenario_name(row.param);                \
                           })

namespace kivtest::selftest {
// Rows instantiated with KIV_SCENARIO_TABLE run through expect_verdict.
class FaultyToolScenario : public testing::TestWithParam<Scenario> {};
}  // namespace kivtest::selftest
