// The runner's command line and the selection of tests it makes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "case/build_config.h"
#include "case/case.h"
#include "report/report_formats.h"

namespace kivtest {

enum class ColorMode { Auto, Always, Never };
// What a run that selected no test comes to.
enum class NoTestsAction { Fail, Warn, Pass };
// What a process still running with a test's home after the test comes to.
enum class LeakAction { Warn, Fail };

struct RunnerOptions {
  std::vector<std::string> filters;  // positional; any match selects
  bool exact = false;                // filters must equal the name
  std::vector<std::string> skips;    // substrings that deselect
  bool list = false;
  bool help = false;
  std::size_t test_threads = 1;
  const ReportFormat* format = &report_formats().front();  // never null
  std::optional<std::chrono::seconds> timeout;
  NoTestsAction no_tests = NoTestsAction::Fail;
  std::optional<std::string> junit_path;  // JUnit XML to this file as well
  std::size_t repeat = 1;
  ColorMode color_mode = ColorMode::Auto;
  LeakAction leaks = LeakAction::Warn;
  // --soak SECONDS: the soak mode instead of the tests; --seed N replays one;
  // --bodies ALPHABET ("text", the default, or "bytes") its message bodies.
  std::optional<std::chrono::seconds> soak;
  std::optional<std::uint64_t> seed;
  std::optional<std::string> soak_bodies;

  // Resolved by the caller from `color_mode` and the terminal.
  bool color = false;
  // The tool under test and the source tree its texts come from, named at
  // the start of the report.
  std::string tool = std::string(KIV_BIN);
  std::string source_dir = std::string(KIV_SOURCE_DIR);
  bool show_output = false;  // the tool calls of passing tests too

  // Not on the command line. Set when standard output is a terminal: the
  // pretty report then escapes control bytes in messages and shows a status
  // line of the running tests, cut to `terminal_width` columns.
  bool stdout_is_terminal = false;
  std::size_t terminal_width = 80;
  // The program as it was invoked (argv[0]), for the command that runs a
  // failed test alone.
  std::string invoked_as = "native_kiv";
  // Not on the command line; the runner's own tests shorten them.
  std::chrono::milliseconds slow_after{std::chrono::seconds(60)};
  // How long a test waits for one call before the report names that call.
  std::chrono::milliseconds wait_note_after{std::chrono::seconds(5)};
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

// Colour only where a person reads: `always`, or `auto` on a terminal when
// NO_COLOR is unset or empty and TERM is not "dumb".
bool use_color(ColorMode mode, bool is_terminal, const char* no_color, const char* term);

// "filters: 'nomatch' (exact); skip: 'a', 'b'", naming what selected nothing.
std::string describe_selection(const RunnerOptions& options);

// The tests of `table` that `options` select, in table order.
std::vector<TestCase> select_tests(std::span<const TestCase> table, const RunnerOptions& options);

}  // namespace kivtest
