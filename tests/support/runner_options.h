// The runner's command line and the selection of tests it makes.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner.h"

namespace kivtest {

enum class ReportFormat { Pretty, Terse, Junit };

struct RunnerOptions {
  std::vector<std::string> filters;  // positional; any match selects
  bool exact = false;                // filters must equal the name
  std::vector<std::string> skips;    // substrings that deselect
  bool list = false;
  bool help = false;
  std::size_t test_threads = 1;
  ReportFormat format = ReportFormat::Pretty;
  std::optional<std::chrono::seconds> timeout;

  // Not on the command line; the runner's own tests shorten them.
  std::chrono::milliseconds slow_after{std::chrono::seconds(60)};
  // How long a timed-out test may take to return once its children are
  // killed before its thread is given up.
  std::chrono::milliseconds kill_grace{std::chrono::seconds(2)};
};

struct ParsedOptions {
  std::optional<RunnerOptions> options;
  std::string error;  // set when `options` is empty
};

// `args` excludes the program name.
ParsedOptions parse_runner_options(std::span<const std::string_view> args);

std::string runner_usage(std::string_view program);

// The tests of `table` that `options` select, in table order.
std::vector<TestCase> select_tests(std::span<const TestCase> table, const RunnerOptions& options);

}  // namespace kivtest
