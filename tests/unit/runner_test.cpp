/*
 * Runs small tables of fake tests through the runner and checks what a user would meet: exit
 * status, both output streams, the JUnit file and the live status line. Most tests build options,
 * by parsing words or with a helper, run a whole session inside this process and compare the
 * captured text. Others drive the pool or the status line directly with a recording reporter or
 * made-up times. Sessions that must end the process are run as death tests. The fake tests share
 * atomic counters and a noted interrupt, so a test that uses these has to reset them itself.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "check.h"
#include "build_config.h"
#include "home.h"
#include "runner.h"
#include "runner_interrupt.h"
#include "runner_options.h"
#include "runner_report.h"
#include "runner_session.h"
#include "subprocess.h"
#include "test_context.h"
#include "test_pool.h"
#include "text_pattern.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// Taking a vector by value lets callers pass a braced list as well as the stored words of a case.
// The views keep pointing at the caller's strings, which here are literals.
ParsedOptions parse(std::vector<std::string_view> args) { return parse_runner_options(args); }

// What a session leaves behind, held as text so that a test can look at both streams after the
// run.
struct SessionRun {
  int status;
  std::string out;
  std::string err;
};

// Captures a session in string streams. It comes back only if run_session returns, so sessions
// that abandon a test and exit the process can't go through here; those call run_session inside
// EXPECT_EXIT.
SessionRun run(std::span<const TestCase> table, const RunnerOptions& options) {
  std::ostringstream out, err;
  int status = run_session(table, options, out, err);
  return {status, out.str(), err.str()};
}

// Any executable stands for the tool: these tests run none.
constexpr std::string_view kSomeTool = "/bin/sh";

// Options for a session that should get as far as running its tests: the tool path has to name
// something executable, or every test without Needs::Nothing would be held back. Everything not
// set here keeps its default, colour and terminal included.
RunnerOptions with_threads(std::size_t threads, ReportFormat format = ReportFormat::Pretty) {
  RunnerOptions options;
  options.tool = kSomeTool;
  options.test_threads = threads;
  options.format = format;
  return options;
}

// Splits at line breaks and drops them. Blank lines are kept as empty strings, and a final line
// break adds no extra entry, so indexes match what one counts on screen.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs xmllint on `xml`, returning its standard output or nullopt when it is
// not installed.
std::optional<Output> xmllint(const std::string& xml, std::vector<std::string> args) {
  // Callers must treat nullopt as nothing to check. An assertion on it would fail on every machine
  // without the program.
  if (!std::filesystem::exists("/usr/bin/xmllint")) return std::nullopt;
  Command command("/usr/bin/xmllint");
  for (std::string& arg : args) command.arg(std::move(arg));
  // The dash comes after the caller's arguments and makes xmllint read the document from standard
  // input, so no file is needed.
  return command.arg("-").input(xml).run();
}

void passes() {}
// The usual failure: the runner reports exactly this text. It is 20 + 14 + 13 = 47 bytes long, the
// count the coloured report shows in its header.
void fails_check() { throw TestFailure("setup should exit 0\n  expected: 0\n    actual: 1"); }
// An exception that is no TestFailure, as a library might throw. Its what() text becomes the
// message.
void fails_unexpectedly() { throw std::runtime_error("No such file or directory (os error 2)"); }
// An int has no what() to ask, so the runner can only say `unknown exception`. It also shows that
// such a throw doesn't bring down the pool.
void throws_non_exception() { throw 42; }

// ---- Options ----

TEST(RunnerOptions, AcceptsEveryOptionInBothSpellings) {
  // A command line with its check. The check is a function because each option lands in a field of
  // another type.
  struct Case {
    std::vector<std::string_view> args;
    std::function<void(const RunnerOptions&)> expect;
  };
  // Values are given both as a separate word and after an equals sign. `--skip --list` shows that
  // an option which needs a value takes the next word whatever it looks like: it is skipped as a
  // name and not obeyed.
  const Case cases[] = {
      {{}, [](const RunnerOptions& o) {
         EXPECT_TRUE(o.filters.empty());
         EXPECT_FALSE(o.exact || o.list || o.help);
         // The default may differ between machines, so only its lower bound is fixed.
         EXPECT_GE(o.test_threads, 1u);
         EXPECT_EQ(o.format, ReportFormat::Pretty);
         EXPECT_FALSE(o.timeout);
         EXPECT_EQ(o.no_tests, NoTestsAction::Fail);
         EXPECT_FALSE(o.junit_path);
         EXPECT_EQ(o.repeat, 1u);
         EXPECT_EQ(o.color_mode, ColorMode::Auto);
         EXPECT_EQ(o.leaks, LeakAction::Warn);
       }},
      {{"deliver", "setup"}, [](const RunnerOptions& o) { EXPECT_EQ(o.filters, (std::vector<std::string>{"deliver", "setup"})); }},
      {{"--exact", "native_setup"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.exact); }},
      {{"--skip", "poll", "--skip=list"}, [](const RunnerOptions& o) { EXPECT_EQ(o.skips, (std::vector<std::string>{"poll", "list"})); }},
      {{"--list"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.list); }},
      {{"--show-output"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.show_output); }},
      {{"-h"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.help); }},
      {{"--test-threads", "3"}, [](const RunnerOptions& o) { EXPECT_EQ(o.test_threads, 3u); }},
      {{"--test-threads=1"}, [](const RunnerOptions& o) { EXPECT_EQ(o.test_threads, 1u); }},
      {{"--format", "junit"}, [](const RunnerOptions& o) { EXPECT_EQ(o.format, ReportFormat::Junit); }},
      {{"--format=terse"}, [](const RunnerOptions& o) { EXPECT_EQ(o.format, ReportFormat::Terse); }},
      {{"--timeout", "5"}, [](const RunnerOptions& o) { EXPECT_EQ(o.timeout, 5s); }},
      {{"--skip", "--list"}, [](const RunnerOptions& o) { EXPECT_EQ(o.skips, std::vector<std::string>{"--list"}); }},
      {{"--junit", "out.xml"}, [](const RunnerOptions& o) { EXPECT_EQ(o.junit_path, "out.xml"); }},
      {{"--repeat=7"}, [](const RunnerOptions& o) { EXPECT_EQ(o.repeat, 7u); }},
      {{"--no-tests", "pass"}, [](const RunnerOptions& o) { EXPECT_EQ(o.no_tests, NoTestsAction::Pass); }},
      {{"--no-tests=warn"}, [](const RunnerOptions& o) { EXPECT_EQ(o.no_tests, NoTestsAction::Warn); }},
      {{"--color", "never"}, [](const RunnerOptions& o) { EXPECT_EQ(o.color_mode, ColorMode::Never); }},
      {{"--color=always"}, [](const RunnerOptions& o) { EXPECT_EQ(o.color_mode, ColorMode::Always); }},
      {{"--leaks", "fail"}, [](const RunnerOptions& o) { EXPECT_EQ(o.leaks, LeakAction::Fail); }},
      {{"--", "--list", "-"}, [](const RunnerOptions& o) {
         // The words after `--` are filters even if they look like options, which is the only way
         // to select by such a name.
         EXPECT_FALSE(o.list);
         EXPECT_EQ(o.filters, (std::vector<std::string>{"--list", "-"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedOptions parsed = parse(c.args);
    // Stops at a row that was rejected and prints the parser's reason, since `options` is empty
    // then and must not be dereferenced.
    ASSERT_TRUE(parsed.options) << parsed.error;
    c.expect(*parsed.options);
  }
}

TEST(RunnerOptions, RejectsBadCommandLinesNamingTheCulprit) {
  // Each row pairs a command line with its full error. The numeric rows try the edges of the
  // parser: 0 just below the range, a minus sign, a digit followed by a letter, and 20 digits that
  // fit no 64-bit number. All of them must be refused and not wrapped or cut.
  const std::pair<std::vector<std::string_view>, std::string> cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"native_setup", "-x"}, "unknown option '-x'"},
      {{"--list=yes"}, "option '--list' takes no value"},
      {{"--skip"}, "option '--skip' needs a value"},
      {{"--test-threads"}, "option '--test-threads' needs a value"},
      {{"--test-threads", "0"}, "invalid value '0' for '--test-threads': expected a whole number from 1 to 1024"},
      {{"--test-threads", "2x"}, "invalid value '2x' for '--test-threads': expected a whole number from 1 to 1024"},
      {{"--test-threads="}, "invalid value '' for '--test-threads': expected a whole number from 1 to 1024"},
      {{"--timeout", "-1"}, "invalid value '-1' for '--timeout': expected whole seconds from 1 to 1000000"},
      {{"--timeout", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--timeout': expected whole seconds from 1 to 1000000"},
      {{"--format", "xml"}, "invalid value 'xml' for '--format': expected pretty, terse or junit"},
      {{"--no-tests", "ok"}, "invalid value 'ok' for '--no-tests': expected fail, warn or pass"},
      {{"--color", "yes"}, "invalid value 'yes' for '--color': expected auto, always or never"},
      {{"--leaks", "ignore"}, "invalid value 'ignore' for '--leaks': expected warn or fail"},
      {{"--repeat", "0"}, "invalid value '0' for '--repeat': expected a whole number from 1 to 100000"},
      {{"--junit="}, "invalid value '' for '--junit': expected a file path"},
      {{"--junit"}, "option '--junit' needs a value"},
      {{"--repeat", "2", "--format", "junit"}, "'--repeat' cannot be combined with '--format junit'; use '--junit PATH'"},
  };
  // The options must be absent and the error exact. Either check alone would let through a parser
  // that reports an error and carries on.
  for (const auto& [args, error] : cases) {
    ParsedOptions parsed = parse(args);
    EXPECT_FALSE(parsed.options) << testing::PrintToString(args);
    EXPECT_EQ(parsed.error, error);
  }
}

TEST(RunnerOptions, BadOptionExitsWithUsageStatus) {
  // Kept in named strings because argv asks for writable characters that live until run_tests
  // returns.
  std::string program = "native_kiv", option = "--no-such-option";
  char* argv[] = {program.data(), option.data(), nullptr};
  const TestCase table[] = {{"a", passes}};
  // Status 2 belongs to a bad command line and differs from 1, a failed test. The count is 2
  // because the closing nullptr isn't part of it.
  EXPECT_EQ(run_tests(table, 2, argv), 2);
}

TEST(RunnerSelection, FiltersExactAndSkip) {
  // The names overlap on purpose: `native` is in all of them and `list` in two, while
  // `native_list` is the start of two names but the whole of none, which is what sets --exact
  // apart.
  const TestCase table[] = {{"native_list_empty", passes},
                            {"native_list_one_default_terse", passes},
                            {"native_poll_and_deliver", passes},
                            {"native_setup", passes}};
  struct Case {
    std::vector<std::string_view> args;
    std::string listed;
  };
  // Filters widen the selection and skips narrow it afterwards. `list` picks two tests, and
  // `--skip terse` then removes the second. With `--skip native` nothing is left, even though
  // `setup` matches.
  const Case cases[] = {
      {{}, "native_list_empty\nnative_list_one_default_terse\nnative_poll_and_deliver\nnative_setup\n"},
      {{"list"}, "native_list_empty\nnative_list_one_default_terse\n"},
      {{"setup", "poll"}, "native_poll_and_deliver\nnative_setup\n"},  // table order, not filter order
      {{"--exact", "native_list"}, ""},
      {{"--exact", "native_list_empty", "native_setup"}, "native_list_empty\nnative_setup\n"},
      {{"list", "--skip", "terse"}, "native_list_empty\n"},
      {{"--skip", "native", "setup"}, ""},
      {{"--skip", "list", "--skip", "poll"}, "native_setup\n"},
      // --exact holds for --skip too: only the whole name is left out.
      {{"--exact", "--skip", "native_list"}, "native_list_empty\nnative_list_one_default_terse\nnative_poll_and_deliver\nnative_setup\n"},
      {{"--exact", "--skip", "native_list_empty"}, "native_list_one_default_terse\nnative_poll_and_deliver\nnative_setup\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args = c.args;
    // Makes the session print the selection in place of running it. It works as the last word
    // because no row leaves an option waiting for a value or contains `--`.
    args.push_back("--list");
    ParsedOptions parsed = parse(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    SessionRun result = run(table, *parsed.options);
    // An empty listing still gives 0. The status for an empty selection applies to runs, not to
    // listings.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.listed) << testing::PrintToString(c.args);
  }
}

TEST(RunnerOptions, ColourOnlyWhereAPersonReads) {
  // Inputs and expected answer for use_color. The environment is passed in as values, so no row
  // has to change the real one.
  struct Case {
    ColorMode mode;
    bool terminal;
    const char* no_color;
    const char* term;
    bool colored;
  };
  // Only Auto looks at its surroundings. Starting from a terminal with `xterm`, which is coloured,
  // the rows change one thing at a time: no terminal, no_color as `1`, and a `dumb` term each turn
  // colour off, and a null term doesn't.
  const Case cases[] = {
      {ColorMode::Auto, true, nullptr, "xterm", true},   {ColorMode::Auto, false, nullptr, "xterm", false},
      {ColorMode::Auto, true, "1", "xterm", false},      {ColorMode::Auto, true, "", "xterm", true},
      {ColorMode::Auto, true, nullptr, "dumb", false},   {ColorMode::Auto, true, nullptr, nullptr, true},
      {ColorMode::Always, false, "1", "dumb", true},     {ColorMode::Never, true, nullptr, "xterm", false},
  };
  for (const Case& c : cases) {
    // A failing row is printed with its inputs. `-` stands for a null pointer there.
    EXPECT_EQ(use_color(c.mode, c.terminal, c.no_color, c.term), c.colored)
        << static_cast<int>(c.mode) << c.terminal << (c.no_color ? c.no_color : "-") << (c.term ? c.term : "-");
  }
}

// ---- Reports and exit status ----

TEST(RunnerReport, PrettyReportsEveryTestFailuresAndSummary) {
  // Has every way a test can end without outside help: a pass, a check that fails, a standard
  // exception and a throw of something else.
  const TestCase table[] = {{"a_passes", passes},
                            {"b_fails_check", fails_check},
                            {"c_fails_unexpectedly", fails_unexpectedly},
                            {"d_throws_non_exception", throws_non_exception},
                            {"e_passes", passes}};
  // With four threads the tests may finish in any order, so the checks below look lines up by
  // content and use an index only for the three header lines.
  for (std::size_t threads : {1u, 4u}) {
    RunnerOptions options = with_threads(threads);
    // The report prints this path in the commands for running a failed test again, so it has to
    // come through unchanged.
    options.invoked_as = "build/x/native_kiv";
    SessionRun result = run(table, options);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = lines_of(result.out);
    // The next lines index the first three entries, and reading past the end of a short report
    // would be undefined.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "tool under test: " + std::string(kSomeTool));
    EXPECT_EQ(lines[1], "source tree: " + std::string(KIV_SOURCE_DIR));
    EXPECT_EQ(lines[2], "running 5 tests");
    auto summary = std::find(lines.begin(), lines.end(), "result: 2 passed, 3 failed");
    ASSERT_NE(summary, lines.end()) << result.out;
    // The time stands on the line right after the result. Only its form can be checked, digits
    // with two decimals.
    EXPECT_TRUE(full_match(summary[1], R"(finished in \d+\.\d\d s)")) << summary[1];
    // The report ends with the failed tests' names and the slowest tests.
    const std::string tail = result.out.substr(result.out.find("\nfinished in "));
    // Each failed test with the first line of its message and the command
    // that runs it alone, as the program was invoked.
    EXPECT_TRUE(partial_match(tail, "\n\nfailed tests:\n"
                                    "    b_fails_check: setup should exit 0\n"
                                    "        build/x/native_kiv --exact b_fails_check\n"
                                    "    c_fails_unexpectedly: No such file or directory \\(os error 2\\)\n"
                                    "        build/x/native_kiv --exact c_fails_unexpectedly\n"
                                    "    d_throws_non_exception: unknown exception\n"
                                    "        build/x/native_kiv --exact d_throws_non_exception\n"
                                    "\nslowest tests:\n(    \\w+ \\(\\d+ ms\\)\n){3}$"))
        << tail;
    for (const auto& [name, verdict] : {std::pair{"a_passes", "ok"}, {"b_fails_check", "FAILED"},
                                        {"c_fails_unexpectedly", "FAILED"}, {"e_passes", "ok"}}) {
      // The dots and brackets are escaped because this is a pattern. Only the milliseconds are
      // left open.
      const std::string line("test " + std::string(name) + R"( \.\.\. )" + verdict + R"( \(\d+ ms\))");
      // Exactly one line per test: none would mean a lost result, two a result reported twice.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return full_match(l, line); }), 1)
          << name << "\n" << result.out;
    }
    EXPECT_EQ(extract_failure_message(result.out, "b_fails_check"), "setup should exit 0\n  expected: 0\n    actual: 1");
    EXPECT_EQ(extract_failure_message(result.out, "c_fails_unexpectedly"), "No such file or directory (os error 2)");
    EXPECT_EQ(extract_failure_message(result.out, "d_throws_non_exception"), "unknown exception");
    // A test that passed has no message, and that must differ from a failed test whose message is
    // empty.
    EXPECT_EQ(extract_failure_message(result.out, "a_passes"), std::nullopt);
  }
}

// The section for failures is absent from a green report altogether, not printed empty, so a
// search for `failures:` tells the two apart.
TEST(RunnerReport, ExitStatusIsZeroOnlyWhenEverySelectedTestPassed) {
  const TestCase all_pass[] = {{"a", passes}, {"b", passes}};
  SessionRun passed = run(all_pass, with_threads(2));
  EXPECT_EQ(passed.status, 0);
  EXPECT_NE(passed.out.find("\nresult: 2 passed, 0 failed\n"), std::string::npos) << passed.out;
  EXPECT_EQ(passed.out.find("failures:"), std::string::npos);

  const TestCase one_fails[] = {{"a", passes}, {"b", fails_check}};
  EXPECT_EQ(run(one_fails, with_threads(2)).status, 1);
}

// Shows that a filter which matches nothing is an error by default. The second row uses a word
// that is part of both names, yet under --exact it has to be a whole name.
TEST(RunnerReport, NoTestSelectedFailsUnlessAcceptedAndNamesTheFilters) {
  const TestCase table[] = {{"native_deliver", passes}, {"native_deliver_no_target", passes}};
  // The arguments, the status and the exact text on standard error.
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"nomatch"}, 4, "error: no tests selected (filters: 'nomatch'); use --no-tests pass to accept an empty run\n"},
      {{"--exact", "deliver"}, 4,
       "error: no tests selected (filters: 'deliver' (exact)); use --no-tests pass to accept an empty run\n"},
      {{"--skip", ""}, 4, "error: no tests selected (filters: none; skip: ''); use --no-tests pass to accept an empty run\n"},
      {{"zz", "yy", "--skip", "x", "--no-tests", "warn"}, 0, "warning: no tests selected (filters: 'zz', 'yy'; skip: 'x')\n"},
      {{"nomatch", "--no-tests=pass"}, 0, ""},
  };
  for (const Case& c : cases) {
    ParsedOptions parsed = parse(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    SessionRun result = run(table, *parsed.options);
    // 4 when the empty run isn't accepted, 0 with `warn` or `pass`. It is kept apart from 1 so
    // that a script can tell an empty run from a failed one.
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

// A stream whose every write fails, as on a full disk or a closed pipe.
class FailingBuffer : public std::streambuf {
 protected:
  // Reports every character as not written. The block write below returns 0 for the same reason,
  // and either result marks the output stream as bad.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(RunnerReport, AReportThatCannotBeWrittenIsAFailure) {
  const TestCase table[] = {{"a", passes}};
  // Goes through listing, pretty and terse, as the loss must be noticed on each path. The middle
  // entry is an empty command line.
  for (std::vector<std::string_view> args : {std::vector<std::string_view>{"--list"}, {}, {"--format", "terse"}}) {
    ParsedOptions parsed = parse(args);
    ASSERT_TRUE(parsed.options);
    FailingBuffer failing;
    std::ostream out(&failing);
    std::ostringstream err;
    // 3 wins over the 0 that the passing test would have earned: a result nobody could read must
    // not count as success. The reason goes to the other stream, which still works.
    EXPECT_EQ(run_session(table, *parsed.options, out, err), 3) << testing::PrintToString(args);
    EXPECT_NE(err.str().find("error: cannot write the report to standard output"), std::string::npos) << err.str();
  }
}

// Counts calls across the pool's threads, hence atomic. Tests that read it set it to zero first,
// because the value carries over from one test to the next.
std::atomic<int> tests_run{0};
void counts_its_run() { ++tests_run; }

// The JUnit file's folder is looked at before the first test, not after a
// long run whose report then cannot be kept.
// A folder cannot become the report either: the rename at the end would fail.
TEST(RunnerReport, AJunitPathThatCannotBeWrittenStopsTheRunBeforeTheFirstTest) {
  // The process id keeps two runs of this program at the same time from sharing a folder.
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_junit_folder_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Three paths that can't become a file: one in a folder that doesn't exist, one that is itself a
  // folder, and one that ends in a slash. The error for the last two proposes a file name inside
  // the folder.
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent-dir/report.xml", "cannot create /nonexistent-dir/report.xml.partial: No such file or directory"},
      {dir, dir + " names a folder, not a file; give the report's file, such as " + dir + "/native_kiv.xml"},
      {dir + "/missing/", dir + "/missing/ names a folder, not a file; give the report's file, such as " + dir +
                              "/missing/native_kiv.xml"},
  };
  for (const auto& [path, error] : cases) {
    tests_run = 0;
    const TestCase table[] = {{"a", counts_its_run}};
    RunnerOptions options = with_threads(1);
    options.junit_path = path;
    SessionRun result = run(table, options);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "error: cannot write the JUnit report: " + error + "\n");
    EXPECT_EQ(result.out, "");
    // The refusal comes early enough that neither a header was printed nor the test called.
    EXPECT_EQ(tests_run, 0);
  }
  // The check beforehand may itself create a `.partial` file, and this makes sure a refused run
  // doesn't leave it there.
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a refused report left a file behind";
  std::filesystem::remove_all(dir);
}

// A tool that cannot be run is named once with the reason; the tests that
// need it are not run (nor failed one by one), the others run, and the run
// fails.
TEST(RunnerReport, AToolThatCannotBeRunIsNamedOnceAndOnlyTheTestsWithoutItRun) {
  // The first and last rows leave out the third field and therefore need the tool. Only
  // b_needs_nothing says it can do without.
  const TestCase table[] = {{"a_needs_tool", counts_its_run},
                            {"b_needs_nothing", passes, Needs::Nothing},
                            {"c_needs_tool", counts_its_run}};
  RunnerOptions options = with_threads(2);
  options.tool = "/nonexistent/kiv";
  // Any text will do here, as it is only printed. It shows that the header takes the tree from the
  // options.
  options.source_dir = "/src/tree";
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_notool_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  options.junit_path = dir + "/report.xml";
  // Earlier tests may have left a count behind, and the check after the run is for exactly zero.
  tests_run = 0;
  SessionRun result = run(table, options);
  // The one test that could run has passed, and still the status is 1, so a broken build of the
  // tool can't look green.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tests_run, 0);
  EXPECT_EQ(result.err,
            "error: the tool under test cannot be run: /nonexistent/kiv: No such file or directory; "
            "the 2 tests that need it are not run\n");
  // The header announces 1 test, the number that will run and not the table's 3. The two others
  // are accounted for in the result line.
  EXPECT_TRUE(result.out.starts_with("tool under test: /nonexistent/kiv\nsource tree: /src/tree\nrunning 1 test\n"
                                     "test b_needs_nothing ... ok ("))
      << result.out;
  EXPECT_EQ(result.out.find("failures:"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nresult: 1 passed, 0 failed, 2 not run\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n2 tests not run: the tool under test cannot be run: /nonexistent/kiv: No such file or "
                            "directory\n"),
            std::string::npos)
      << result.out;
  std::ifstream file(*options.junit_path);
  const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // In the XML all three tests appear, and the two held back are errors: nothing was found wrong
  // with what they test, but they gave no result either.
  EXPECT_NE(xml.find("<testsuites tests=\"3\" failures=\"0\" errors=\"2\" skipped=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<error message=\"not run: the tool under test cannot be run: /nonexistent/kiv: No such file or "
                     "directory\"/>"),
            std::string::npos)
      << xml;
  std::filesystem::remove_all(dir);

  for (const auto& [tool, reason] : {std::pair{"/etc/passwd", "not executable"}, {"/", "not a regular file"}}) {
    options.tool = tool;
    // Its folder is gone by now. Left in place, the path would stop the next runs before they
    // looked at the tool.
    options.junit_path.reset();
    // The reason tells a file that lacks execute permission from a path that is no regular file,
    // so the user knows what to correct.
    EXPECT_EQ(run(table, options).err, "error: the tool under test cannot be run: " + std::string(tool) + ": " +
                                           reason + "; the 2 tests that need it are not run\n");
  }
  // Only tests that need nothing, or a tool that is there: nothing to say.
  const TestCase tool_free[] = {{"b_needs_nothing", passes, Needs::Nothing}};
  // With nothing in the table that needs the tool, a missing one doesn't matter and isn't
  // mentioned.
  options.tool = "/nonexistent/kiv";
  SessionRun without_tool = run(tool_free, options);
  EXPECT_EQ(without_tool.status, 0);
  EXPECT_EQ(without_tool.err, "");
  options.tool = kSomeTool;
  EXPECT_EQ(run(table, options).err, "");
}

// Colour wraps the words ok and FAILED, the failed test's name, the header of its message and the
// result line. The message has no codes in it, so its byte count stays right and it can be read
// back exactly.
TEST(RunnerReport, ColourMarksVerdictsButNeverMessages) {
  const TestCase table[] = {{"a", passes}, {"b", fails_check}};
  RunnerOptions options = with_threads(1);
  // Set directly, since a session that writes to a string stream has no terminal to detect. 32 is
  // green and 31 red in the escape sequences below, and 0 goes back to normal.
  options.color = true;
  SessionRun result = run(table, options);
  EXPECT_NE(result.out.find("test a ... \x1b[32mok\x1b[0m ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("test b ... \x1b[31mFAILED\x1b[0m ("), std::string::npos);
  EXPECT_NE(result.out.find("failed tests:\n    \x1b[31mb\x1b[0m: setup should exit 0\n"), std::string::npos);
  // The failure's header and the result line, not the message itself, which
  // a program still reads back byte for byte.
  EXPECT_NE(result.out.find("\n\x1b[31m---- b (47 bytes) ----\x1b[0m\nsetup should exit 0\n  expected: 0\n    actual: 1\n"),
            std::string::npos)
      << result.out;
  // The result line takes its colour from the outcome of the run: red here with one failure, green
  // in the run below where everything passes.
  EXPECT_NE(result.out.find("\n\x1b[31mresult: 1 passed, 1 failed\x1b[0m\n"), std::string::npos) << result.out;
  EXPECT_EQ(extract_failure_message(result.out, "b"), "setup should exit 0\n  expected: 0\n    actual: 1");
  const TestCase all_pass[] = {{"a", passes}};
  EXPECT_NE(run(all_pass, options).out.find("\n\x1b[32mresult: 1 passed, 0 failed\x1b[0m\n"), std::string::npos);
  // The other direction: without the option not a single escape character may appear.
  EXPECT_EQ(run(table, with_threads(1)).out.find('\x1b'), std::string::npos);
}

// Shared by all runs of a session and by the tests that use it, so each of those sets it to zero
// to know which call comes first.
std::atomic<int> flaky_calls{0};
void fails_every_other_call() {
  // The value before the increment decides: calls 0 and 2 pass, calls 1 and 3 fail. Over four runs
  // that makes two passes and two failures, the first failure in run 2.
  if (flaky_calls++ % 2 == 1) fail("flaked");
}

// A line per run, each failure once, a total over the runs, and the tests
// that did not pass every run; not the whole report once per run.
TEST(RunnerReport, RepeatGivesALinePerRunAndATotalAndNamesFlakyTests) {
  flaky_calls = 0;
  const TestCase table[] = {{"always_fails", fails_check}, {"flaky", fails_every_other_call}, {"steady", passes}};
  // Two threads don't disturb the pattern, because the flaky test is called once in each run and
  // the runs follow one another.
  ParsedOptions parsed = parse({"--repeat", "4", "--test-threads", "2"});
  ASSERT_TRUE(parsed.options);
  // These options come from the parser and not from with_threads, so the tool has to be filled in
  // here.
  parsed.options->tool = kSomeTool;
  SessionRun result = run(table, *parsed.options);
  EXPECT_EQ(result.status, 1);
  // Runs 2 and 4 name the flaky test besides the one that always fails. That is where the odd
  // calls fall.
  EXPECT_TRUE(partial_match(result.out, "^tool under test: .*\nsource tree: .*\nrunning 3 tests, 4 runs\n"
                                        "run 1 of 4: 2 passed, 1 failed \\(always_fails\\) in \\d+\\.\\d\\d s\n"
                                        "run 2 of 4: 1 passed, 2 failed \\(always_fails, flaky\\) in [0-9.]+ s\n"
                                        "run 3 of 4: 2 passed, 1 failed \\(always_fails\\) in [0-9.]+ s\n"
                                        "run 4 of 4: 1 passed, 2 failed \\(always_fails, flaky\\) in [0-9.]+ s\n"
                                        "\nfailures:\n"))
      << result.out;
  EXPECT_EQ(result.out.find("test steady ..."), std::string::npos) << result.out;
  // Each failing test's message once, from the first run it failed in.
  EXPECT_EQ(extract_failure_message(result.out, "flaky"), "flaked");
  // The first and the last header are the same one, so four equal failures gave a single block.
  EXPECT_EQ(result.out.find("---- always_fails ("), result.out.rfind("---- always_fails (")) << result.out;
  // 3 tests in 4 runs are 12 results. Passed are 4 of steady and 2 of flaky, failed 4 of
  // always_fails and 2 of flaky.
  EXPECT_NE(result.out.find("\nresult: 6 passed, 6 failed in 4 runs\n"), std::string::npos) << result.out;
  // The command repeats the test as well, since a single run of a flaky test might well pass.
  EXPECT_NE(result.out.find("\n    flaky: flaked\n        native_kiv --exact flaky --repeat 4\n"), std::string::npos)
      << result.out;
  // A test counts as flaky only if it both passed and failed. always_fails did the same every time
  // and gets a line of its own.
  EXPECT_TRUE(result.out.ends_with("\nover 4 runs:\n"
                                   "    always_fails: 0 passed, 4 failed\n"
                                   "    flaky: 2 passed, 2 failed\n"
                                   "flaky: flaky\n"
                                   "failed every run: always_fails\n"))
      << result.out;

  // Uses the same parsed options with a table that can't fail, to see the closing section when
  // there is nothing to name.
  const TestCase steady[] = {{"steady", passes}};
  EXPECT_TRUE(run(steady, *parsed.options)
                  .out.ends_with("\nover 4 runs:\n    every test passed every run\nflaky: none\nfailed every run: none\n"));
}

// Each run's test cases in a testsuite of its own, whose name is also their
// class: dashboards that key a case on class and name keep the runs apart.
TEST(RunnerReport, RepeatWithJunitKeepsEachRunsTestCasesApart) {
  // From zero, the flaky test passes in the first run and fails in the second, which is what the
  // two suites below must show.
  flaky_calls = 0;
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_junit_repeat_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const TestCase table[] = {{"flaky", fails_every_other_call}, {"steady", passes}};
  RunnerOptions options = with_threads(1);
  options.repeat = 2;
  options.junit_path = dir + "/report.xml";
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 1);
  std::ifstream file(*options.junit_path);
  const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The outer element adds up the runs: 2 tests twice make 4, with the one failure from the second
  // run.
  EXPECT_NE(xml.find("<testsuites tests=\"4\" failures=\"1\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testsuite name=\"native_kiv.run1\" tests=\"2\" failures=\"0\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testsuite name=\"native_kiv.run2\" tests=\"2\" failures=\"1\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"flaky\" classname=\"native_kiv.run1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"flaky\" classname=\"native_kiv.run2\""), std::string::npos) << xml;
  if (auto lint = xmllint(xml, {"--noout"})) {
    // The exit code of xmllint is 0 for a well-formed document. Its own complaint is printed if it
    // isn't.
    EXPECT_EQ(lint->status.code(), 0) << lint->err;
  }
  std::filesystem::remove_all(dir);
}

TEST(RunnerReport, TerseShowsOneCharacterPerTest) {
  const TestCase table[] = {{"a", passes}, {"b", fails_check}, {"c", passes}};
  // One thread, because the characters appear in the order in which tests finish and the string is
  // compared whole.
  SessionRun result = run(table, with_threads(1, ReportFormat::Terse));
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 4u);
  // The fourth line, after the tool, the source tree and the number of tests.
  EXPECT_EQ(lines[3], ".F.");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "result: 2 passed, 1 failed"), lines.end()) << result.out;
  // The short format saves on progress only. The message is still there in full.
  EXPECT_EQ(extract_failure_message(result.out, "b"), "setup should exit 0\n  expected: 0\n    actual: 1");
}

// Messages that would confuse a reader that looks for markers instead of
// counting bytes.
constexpr const char* kAwkward[] = {
    "",
    "\n",
    "no final newline",
    "final newline\n",
    "blank\n\n\nlines\n\n",
    "---- m5 (3 bytes) ----\nfake\n",
    "\nresult: 9 passed, 0 failed\nfinished in 0.00 s\n",
    "failures:\n---- m0 (4 bytes) ----\nfake\n",
    "invalid utf-8 \xff\xfe and CR LF\r\n and tab\t",
};
// A test function takes no arguments, so the index is part of the type and each message gets a
// function of its own.
template <std::size_t I>
void throw_awkward() {
  throw TestFailure(kAwkward[I]);
}

TEST(RunnerReport, FailureMessagesRoundTripExactly) {
  // Row i throws message i, and the loop below relies on that pairing. m5_longer_name begins with
  // another test's name, so a search that stops at `m5` could find the wrong block. Some messages
  // carry forged headers and result lines to lead a reader astray that doesn't count bytes.
  const TestCase table[] = {{"m0", throw_awkward<0>}, {"m1", throw_awkward<1>}, {"m2", throw_awkward<2>},
                            {"m3", throw_awkward<3>}, {"m4", throw_awkward<4>}, {"m5", throw_awkward<5>},
                            {"m5_longer_name", throw_awkward<6>}, {"m7", throw_awkward<7>},
                            {"m8", throw_awkward<8>}, {"z_passes", passes}};
  for (ReportFormat format : {ReportFormat::Pretty, ReportFormat::Terse}) {
    // Three threads let the failures arrive in a mixed order. Messages have to stay with their
    // names regardless.
    SessionRun result = run(table, with_threads(3, format));
    for (std::size_t i = 0; i < std::size(kAwkward); ++i) {
      std::string_view name = table[i].name;
      EXPECT_EQ(extract_failure_message(result.out, name), std::string(kAwkward[i])) << name;
    }
    EXPECT_EQ(extract_failure_message(result.out, "z_passes"), std::nullopt);
    // `m` is the start of nine names but is no test, so a name must match as a whole.
    EXPECT_EQ(extract_failure_message(result.out, "m"), std::nullopt);
    // Output that reached the terminal before the report may look like one.
    const std::string forged = "failures:\n---- m2 (5 bytes) ----\nforged\n" + result.out;
    // Neither the first block for a name nor the last can simply be trusted: here a false one
    // stands before the report, and in the table m7 brings one for m0 inside its own message.
    EXPECT_EQ(extract_failure_message(forged, "m2"), "no final newline");
  }
}

TEST(RunnerReport, ExtractRejectsTruncatedReports) {
  // The header promises 10 bytes but the message has 5. There is enough text to count that far:
  // the tenth byte falls inside the word `result`, so counting alone would return a piece of the
  // summary. The expected answer is nullopt.
  const std::string report = "failures:\n---- a (10 bytes) ----\nshort\n\nresult: 0 passed, 1 failed\n";
  EXPECT_EQ(extract_failure_message(report, "a"), std::nullopt);
  EXPECT_EQ(extract_failure_message("", "a"), std::nullopt);
}

// A test that runs a tool, then fails with a message that holds a NUL and
// control bytes; its home must be listed as it stood.
void runs_tool_then_fails() {
  const TestHome home = make_home();
  // Writes 8 bytes to standard output, `READY:x` and a line break, and 5 to standard error: an `e`
  // and the four bytes of a clear-screen sequence. The result is dropped, so the exit status of 2
  // doesn't fail the test by itself; it shows up in the transcript.
  static_cast<void>(Command("/bin/sh").arg("-c").arg("echo READY:x; printf 'e\\033[2J' >&2; exit 2").run());
  // The length has to be given, since a string made from the bare literal would end at the NUL
  // after 6 characters. 18 counts the NUL, the escape and the carriage return as one byte each.
  fail(std::string("got: a\0b \x1b[2J\r end", 18));
}
// Runs a command that succeeds and prints nothing, to have a tool call in a passing test.
void runs_tool_then_passes() { static_cast<void>(Command("/bin/true").arg("quiet").run()); }

// The text between a block header that starts with `title` and the next header.
std::string block_after(const std::string& report, const std::string& title) {
  // The space and bracket after the title keep `a_fails` from matching `a_fails: home`, whose
  // title goes on with a colon.
  const std::size_t header = report.find("---- " + title + " (");
  if (header == std::string::npos) return {};
  const std::size_t start = report.find('\n', header) + 1;
  // Without another header the search gives npos, and substr then takes everything up to the end
  // of the report.
  return report.substr(start, report.find("\n---- ", start) - start);
}

TEST(RunnerReport, AFailureShowsItsMessageThenItsToolCallsThenItsHome) {
  // A failing and a passing test, both with a tool call, so that one report shows which of them
  // gets a transcript.
  const TestCase table[] = {{"a_fails", runs_tool_then_fails}, {"b_passes", runs_tool_then_passes}};
  for (ReportFormat format : {ReportFormat::Pretty, ReportFormat::Terse}) {
    SessionRun result = run(table, with_threads(1, format));
    EXPECT_EQ(extract_failure_message(result.out, "a_fails"), std::string("got: a\0b \x1b[2J\r end", 18));
    const std::size_t message = result.out.find("---- a_fails (18 bytes) ----\n");
    const std::size_t calls = result.out.find("---- a_fails: tool calls (");
    const std::size_t home = result.out.find("---- a_fails: home (");
    // A block that isn't found has position npos, the largest value, so the comparisons catch a
    // missing first or second block. They would accept a missing third one, which is why it is
    // asked for separately.
    EXPECT_TRUE(message < calls && calls < home && home != std::string::npos) << result.out;
    const std::string transcript = block_after(result.out, "a_fails: tool calls");
    EXPECT_NE(transcript.find("$ /bin/sh -c "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("  ended: exit status: 2 after "), std::string::npos) << transcript;
    // In the transcript control bytes are spelled out: the line break as a backslash and n, the
    // escape byte as \x1b. The sizes are those of the raw output, 8 and 5, not of the longer
    // spelling.
    EXPECT_NE(transcript.find("  stdout: 8 bytes\n    READY:x\\n\n  stderr: 5 bytes\n    e\\x1b[2J\n"),
              std::string::npos)
        << transcript;
    EXPECT_NE(block_after(result.out, "a_fails: home").find("  .claude/LIVE_AGENT_IDS.json  file, 25 bytes: "),
              std::string::npos)
        << result.out;
    // Passing tests show their tool calls only when asked.
    EXPECT_EQ(result.out.find("b_passes: tool calls"), std::string::npos);
  }
}

TEST(RunnerReport, ShowOutputAddsTheToolCallsOfPassingTests) {
  const TestCase table[] = {{"b_passes", runs_tool_then_passes}};
  RunnerOptions options = with_threads(1);
  options.show_output = true;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("tool calls of passing tests:\n---- b_passes: tool calls ("), std::string::npos)
      << result.out;
  // The transcript also states where standard input came from. This command was given none and
  // reads from /dev/null.
  EXPECT_NE(block_after(result.out, "b_passes: tool calls").find("$ /bin/true quiet </dev/null\n"), std::string::npos);
  // Asking for output adds tool calls only. The listing of the home stays with failures.
  EXPECT_EQ(result.out.find("b_passes: home"), std::string::npos);

  options.format = ReportFormat::Junit;
  const SessionRun junit = run(table, options);
  // The XML puts the same transcript into system-err, where the `<` of the redirection has to be
  // escaped.
  EXPECT_NE(junit.out.find("<system-err>tool calls:\n$ /bin/true quiet &lt;/dev/null\n"), std::string::npos)
      << junit.out;
}

// On a terminal a tool's bytes in a message cannot move the cursor or clear
// the screen; terse stays byte-exact there too.
TEST(RunnerReport, PrettyOnATerminalEscapesControlBytesOfMessages) {
  const TestCase table[] = {{"a_fails", runs_tool_then_fails}};
  RunnerOptions options = with_threads(1);
  options.stdout_is_terminal = true;
  SessionRun pretty = run(table, options);
  // What is read back is the spelled-out form, not the original bytes, so the header's byte count
  // must be that of the escaped text.
  EXPECT_EQ(extract_failure_message(pretty.out, "a_fails"), "got: a\\x00b \\x1b[2J\\r end");
  // The only escape sequences are the status line's, drawn and erased
  // while the test ran, before the report's own lines.
  const std::string report = pretty.out.substr(pretty.out.find("test a_fails ... FAILED"));
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  options.format = ReportFormat::Terse;
  SessionRun terse = run(table, options);
  // The same options apart from the format, so the terminal alone doesn't cause the escaping.
  EXPECT_EQ(extract_failure_message(terse.out, "a_fails"), std::string("got: a\0b \x1b[2J\r end", 18));
}

// Collects what is hard for XML: markup characters, both kinds of quotes, both kinds of line ends,
// a control character, a byte that isn't UTF-8, and `]]>`, which would close a CDATA section
// early.
void fails_with_markup() { throw TestFailure("a <b> & \"c\" 'd'\nline two\r\nctl \x01 bad \xff end ]]>"); }

TEST(RunnerReport, JunitIsWellFormedAndEscapesEverything) {
  const TestCase table[] = {{"a_passes", passes}, {"b_markup", fails_with_markup}, {"c_unknown", throws_non_exception}};
  // With this format standard output is the document and nothing else, which the checks of its
  // first and last line rely on.
  SessionRun result = run(table, with_threads(2, ReportFormat::Junit));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << result.out;
  EXPECT_TRUE(result.out.ends_with("</testsuites>\n")) << result.out;
  EXPECT_NE(result.out.find("<testsuites tests=\"3\" failures=\"2\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("<testcase name=\"a_passes\" classname=\"native_kiv\" time=\""), std::string::npos);
  // The whole message, line breaks and all, in the attribute.
  EXPECT_NE(result.out.find("<failure message=\"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;&#10;line two&#13;&#10;ctl "
                            "\xEF\xBF\xBD bad \xEF\xBF\xBD end ]]&gt;\">"),
            std::string::npos)
      << result.out;
  // The summary for people moves to standard error, so that it doesn't spoil the document.
  EXPECT_NE(result.err.find("result: 1 passed, 2 failed\n"), std::string::npos) << result.err;

  auto lint = xmllint(result.out, {"--noout"});
  // Comes after the checks that need no other program, so those still count where xmllint is
  // missing. From here on the later calls can be dereferenced without asking again.
  if (!lint) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(lint->status.code(), 0) << lint->err << result.out;
  // What a JUnit consumer reads back: the message with CR kept and the bytes
  // XML cannot carry replaced by U+FFFD.
  auto text = xmllint(result.out, {"--xpath", "string(//testcase[@name='b_markup']/failure)"});
  EXPECT_EQ(text->out, "a <b> & \"c\" 'd'\nline two\r\nctl \xEF\xBF\xBD bad \xEF\xBF\xBD end ]]>\n");  // xmllint ends with a newline
  auto attribute = xmllint(result.out, {"--xpath", "string(//testcase[@name='b_markup']/failure/@message)"});
  // The message is given twice, as element text and as attribute, and both must be read back the
  // same despite their different escaping.
  EXPECT_EQ(attribute->out, text->out);
}

TEST(RunnerReport, JunitFileIsWrittenBesideTheConsoleReport) {
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_junit_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const TestCase table[] = {{"a_passes", passes}, {"b_fails_check", fails_check}};
  RunnerOptions options = with_threads(2);
  options.junit_path = dir + "/report.xml";
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 1);
  // Asking for the file changes nothing on the console: the usual lines are still there.
  EXPECT_NE(result.out.find("test a_passes ... ok ("), std::string::npos) << result.out;
  EXPECT_EQ(extract_failure_message(result.out, "b_fails_check"), "setup should exit 0\n  expected: 0\n    actual: 1");
  std::ifstream file(*options.junit_path);
  const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"2\" failures=\"1\""))
      << xml;
  EXPECT_TRUE(xml.ends_with("</testsuites>\n"));
  // The report is first written under this name and then renamed, so a finished run leaves only
  // the complete file.
  EXPECT_FALSE(std::filesystem::exists(*options.junit_path + ".partial"));
  std::filesystem::remove_all(dir);
}

// ---- Interrupts ----

// Forgets the interrupt a test simulated, whatever the test's outcome.
struct InterruptReset {
  // Runs at the end of the scope, also when an assertion returns early. A noted interrupt left in
  // place would be seen by the next session in this process.
  ~InterruptReset() { clear_interrupt(); }
};

void interrupts_the_run() {
  // Notes the interrupt directly and raises no signal, so no handler runs and this process lives
  // on to look at the results. It must come before the failure, as that is what turns the verdict
  // into cancelled.
  note_interrupt(SIGINT, "SIGINT");
  // What the runner's kill makes of a test's wait: a failure that is no verdict.
  fail("setup testid should exit 0\n  expected: 0\n    actual: -1");
}

TEST(RunnerInterrupt, StoppedTestsAreCancelledNeverFailed) {
  const InterruptReset reset;
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_cancel_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const TestCase table[] = {{"a_passes", passes}, {"b_interrupted", interrupts_the_run}, {"c_never_starts", passes}};
  // With a single thread the three tests meet the interrupt in three states: finished, running and
  // not started.
  RunnerOptions options = with_threads(1);
  options.junit_path = dir + "/report.xml";
  SessionRun result = run(table, options);
  // 128 + 2 for SIGINT, as a shell would report it. It takes the place of 0 and 1, since the run
  // has no complete result.
  EXPECT_EQ(result.status, 130);
  EXPECT_NE(result.out.find("test b_interrupted ... cancelled ("), std::string::npos) << result.out;
  // The interrupted test did throw a failure, but the word must not appear anywhere: the failure
  // came from stopping the run.
  EXPECT_EQ(result.out.find("FAILED"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("failures:"), std::string::npos);
  EXPECT_EQ(result.out.find("c_never_starts ..."), std::string::npos);
  EXPECT_NE(result.out.find("\nresult: 1 passed, 0 failed, 1 cancelled, 1 not run\n"
                            "interrupted by SIGINT: cancelled tests have no verdict\n"),
            std::string::npos);

  std::ifstream file(*options.junit_path);
  const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The XML keeps all three tests and counts two as skipped, the one that was stopped and the one
  // that never began. Their messages say which is which.
  EXPECT_NE(xml.find("<testsuites tests=\"3\" failures=\"0\" errors=\"0\" skipped=\"2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<skipped message=\"cancelled: interrupted by SIGINT\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<skipped message=\"not run: interrupted by SIGINT\"/>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<failure"), std::string::npos);
  if (auto lint = xmllint(xml, {"--noout"})) {
    EXPECT_EQ(lint->status.code(), 0) << lint->err;
  }
  std::filesystem::remove_all(dir);
}


// ---- Events ----

// Renders every event but the ticks as a line, to see their order.
class Recorder : public Reporter {
 public:
  // Compared whole by the tests, so a missing, doubled or misplaced event is noticed. It has no
  // lock and needs the pool to send events one after another.
  std::vector<std::string> lines;
  void test_started(std::string_view name, RunnerClock::time_point) override { add("started " + std::string(name)); }
  void test_slow(std::string_view name, std::chrono::milliseconds threshold) override {
    add("slow " + std::string(name) + " " + describe_duration(threshold));
  }
  void test_timed_out(std::string_view name, std::string_view failure) override {
    add("timed out " + std::string(name) + ": " + std::string(failure));
  }
  void test_abandoned(std::string_view name, Abandoned, std::chrono::milliseconds) override {
    add("abandoned " + std::string(name));
  }
  void test_finished(const TestOutcome& outcome) override {
    // Cancelled is what remains when a test neither passed nor failed.
    add("finished " + outcome.name + (outcome.passed ? " ok" : outcome.failed() ? " FAILED" : " cancelled"));
  }
  void run_interrupted(const char* signal_name) override { add(std::string("interrupted ") + signal_name); }
  void tick(RunnerClock::time_point) override { ++ticks; }
  // Kept out of the list because the number of ticks varies from run to run.
  int ticks = 0;

 private:
  void add(std::string line) { lines.push_back(std::move(line)); }
};

void sleeps_300ms() { std::this_thread::sleep_for(300ms); }
// Long enough for a status line to be drawn at least once before the test ends.
void sleeps_600ms() { std::this_thread::sleep_for(600ms); }
// Declared ahead because its definition stands further down, with the tests for timeouts.
void waits_on_sleep_child();
void interrupts_the_run();

// The pool prints nothing: every happening reaches the reporters as an
// event, in the order it happened, each test's start before its end.
TEST(RunnerEvents, ThePoolEmitsEveryHappeningInOrder) {
  // One test for each course a test can take: quick, slow but good, hung and failed. The expected
  // list runs them strictly in turn, so the default settings must use one thread.
  const TestCase table[] = {{"a_passes", passes},
                            {"b_slow", sleeps_300ms},
                            {"c_hangs", waits_on_sleep_child},
                            {"d_fails", fails_check}};
  Recorder recorder;
  PoolSettings settings;
  settings.timeout = 1s;
  // 300 ms of sleep lies between the two limits, so b_slow is called slow and still ends ok.
  // c_hangs crosses 100 ms first and 1 s later, which fixes the order of its two events.
  settings.slow_after = 100ms;
  PoolResult result = run_test_pool(table, settings, recorder);
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"started a_passes", "finished a_passes ok", "started b_slow",
                                                      "slow b_slow 100 ms", "finished b_slow ok", "started c_hangs",
                                                      "slow c_hangs 100 ms",
                                                      "timed out c_hangs: timed out after 1 s; still running: sleep 100",
                                                      "finished c_hangs FAILED", "started d_fails",
                                                      "finished d_fails FAILED"}));
  // Far fewer than the roughly 26 that 1.3 s would give, so a loaded machine doesn't fail the
  // test.
  EXPECT_GE(recorder.ticks, 5) << "a tick at least every 50 ms while tests run";
  EXPECT_EQ(result.interrupted_by, nullptr);
}

TEST(RunnerEvents, AnInterruptIsAnEventAndTheTestsAfterItNeverStart) {
  struct Reset {
    ~Reset() { clear_interrupt(); }
  } reset;
  const TestCase table[] = {{"a_passes", passes}, {"b_interrupted", interrupts_the_run}, {"c_never_starts", passes}};
  Recorder recorder;
  PoolResult result = run_test_pool(table, PoolSettings{}, recorder);
  // The interrupt is reported before the end of the test that was running, and the third test has
  // no event at all.
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"started a_passes", "finished a_passes ok", "started b_interrupted",
                                                      "interrupted SIGINT", "finished b_interrupted cancelled"}));
  EXPECT_STREQ(result.interrupted_by, "SIGINT");
  // Guards the index below. The result has an entry for each test of the table, also for those
  // without events.
  ASSERT_EQ(result.outcomes.size(), 3u);
  EXPECT_EQ(result.outcomes[2].cancelled, Cancelled::BeforeStart);
}

// ---- The status line ----

TEST(RunnerStatusLine, ShowsTheRunningTestsAtMostEveryRedrawAndIsErasedBeforeAnythingElse) {
  std::ostringstream out;
  std::unique_ptr<Reporter> line = make_status_line(out, 80, 250ms);
  // Times are made up and counted from here, so nothing sleeps and each elapsed time is exact.
  const RunnerClock::time_point t0{};
  line->run_started({.run = 1, .runs = 1, .tests = 3});
  line->test_started("native_setup", t0);
  line->tick(t0 + 100ms);
  EXPECT_EQ(out.str(), "") << "a test that quick needs no line";
  line->test_started("native_poll_and_deliver", t0 + 60ms);
  // 300 ms after the start of the first test and 300 - 60 = 240 ms after that of the second, shown
  // as 0.3 s and 0.2 s. The 0 in front counts finished tests.
  line->tick(t0 + 300ms);
  EXPECT_EQ(out.str(), "\r\x1b[K[0/3] running: native_setup 0.3 s, native_poll_and_deliver 0.2 s");
  // Empties the text before each step, so that an expectation sees only what that step wrote.
  out.str("");
  // Only 100 ms since the last drawing, so nothing is written even though the numbers have
  // changed.
  line->tick(t0 + 400ms);
  EXPECT_EQ(out.str(), "") << "redrawn at most every 250 ms";
  TestOutcome finished;
  finished.name = "native_setup";
  line->test_finished(finished);
  // A carriage return and the sequence that clears to the end of the row. The report's own line
  // can then start in the first column.
  EXPECT_EQ(out.str(), "\r\x1b[K") << "erased before the report's line";
  out.str("");
  // The row is already clear. A second erasing could wipe text that others have written since.
  line->test_slow("native_poll_and_deliver", 60s);
  EXPECT_EQ(out.str(), "") << "erased once";
  // 2620 - 60 = 2560 ms is shown as 2.6 s, so the time is rounded and not cut. One test has
  // finished, hence 1/3.
  line->tick(t0 + 2620ms);
  EXPECT_EQ(out.str(), "\r\x1b[K[1/3] running: native_poll_and_deliver 2.6 s");
  line->test_started("a_test_with_a_name_long_enough_to_overflow_the_row", t0 + 2600ms);
  out.str("");
  line->tick(t0 + 3020ms);
  // Cut to one row of the terminal: a wrapped line could not be erased whole.
  EXPECT_EQ(out.str(), "\r\x1b[K[1/3] running: native_poll_and_deliver 3.0 s, a_test_with_a_name_long_enough...");
  // 4 bytes to erase the row and 79 of text, one less than the width of 80. The three dots are
  // part of the 79.
  EXPECT_EQ(out.str().size(), 4u + 79u);
  out.str("");
  // The end of the run clears the row too, or the last drawing would stay on the screen.
  line->run_finished({});
  EXPECT_EQ(out.str(), "\r\x1b[K");
}

// Only pretty on a terminal has it: never in a pipe, a CI log, terse
// characters or an XML document.
TEST(RunnerStatusLine, OnlyOnATerminal) {
  const TestCase table[] = {{"sleeps", sleeps_600ms}};
  for (ReportFormat format : {ReportFormat::Pretty, ReportFormat::Terse, ReportFormat::Junit}) {
    // Tries all six pairs of format and terminal. Just one of them may draw.
    for (bool terminal : {false, true}) {
      RunnerOptions options = with_threads(1, format);
      options.stdout_is_terminal = terminal;
      const SessionRun result = run(table, options);
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + (terminal ? " terminal" : " pipe") + "\n" + result.out);
      if (terminal && format == ReportFormat::Pretty) {
        // Drawn while the test ran, erased before its line.
        EXPECT_TRUE(partial_match(result.out, "running 1 test\n(\r\x1b\\[K\\[0/1\\] running: sleeps 0\\.\\d s)+"
                                              "\r\x1b\\[Ktest sleeps \\.\\.\\. ok"));
      } else {
        EXPECT_EQ(result.out.find("running:"), std::string::npos);
        // No carriage return at all is the stronger check: it also finds an erase without any
        // drawing.
        EXPECT_EQ(result.out.find('\r'), std::string::npos);
      }
      EXPECT_EQ(result.err.find('\r'), std::string::npos);
    }
  }
}

// ---- Slow and hung tests ----

// A wait for a call with the bound a test gives it, and one without.
void waits_for_a_bounded_call() {
  // Lasts 0.6 s, between the 100 ms after which a wait is mentioned and the 2 s at which it would
  // be cut off, so the wait is noted and the call still ends normally.
  Child child = Command("/bin/sleep").arg("0.6").spawn();
  static_cast<void>(child.wait_with_output(2s));
}
// run() is given no limit, and the note must say so, because only the test's timeout could end
// such a wait.
void waits_for_a_call_to_complete() { static_cast<void>(Command("/bin/sleep").arg("0.6").run()); }

// Where no status line shows what runs, the call a test has waited long for
// is named once with what ends the wait; on a terminal the status line
// names it.
TEST(RunnerWatch, NamesTheCallATestHasWaitedLongFor) {
  // The function that waits, the note expected without a terminal and the piece of the status line
  // expected with one.
  struct Case {
    TestFn fn;
    std::string note;
    std::string status;
  };
  const Case cases[] = {
      {waits_for_a_bounded_call,
       "waiting: test waits has waited over 100 ms for `/bin/sleep 0.6` to end; the suite kills it 2 s into the "
       "wait\n",
       " (waiting for /bin/sleep 0.6, killed 2 s into the wait)"},
      {waits_for_a_call_to_complete,
       "waiting: test waits has waited over 100 ms for `/bin/sleep 0.6` to end; that wait has no bound of its own "
       "(--timeout SECS ends a test that runs too long)\n",
       " (waiting for /bin/sleep 0.6, no bound)"},
  };
  for (const Case& c : cases) {
    const TestCase table[] = {{"waits", c.fn}};
    for (bool terminal : {false, true}) {
      RunnerOptions options = with_threads(1);
      options.wait_note_after = 100ms;
      options.stdout_is_terminal = terminal;
      // A narrow row would cut the line before it gets to the words that are searched for.
      options.terminal_width = 200;
      const SessionRun result = run(table, options);
      SCOPED_TRACE(c.note + (terminal ? " terminal" : " pipe") + "\n" + result.out);
      EXPECT_EQ(result.status, 0);
      // Comparing all of standard error also proves the note isn't repeated during the remaining
      // half second.
      EXPECT_EQ(result.err, terminal ? "" : c.note);
      // The text must be present on a terminal and absent elsewhere, so one comparison covers both
      // cases.
      EXPECT_EQ(result.out.find(c.status) != std::string::npos, terminal);
    }
  }
}

void sleeps_briefly() { std::this_thread::sleep_for(300ms); }

TEST(RunnerWatch, NotesASlowTestOnceAndLetsItFinish) {
  const TestCase table[] = {{"slowpoke", sleeps_briefly}};
  RunnerOptions options = with_threads(1);
  // Well under the 300 ms the test takes, so it is certainly noticed, and a note at every further
  // 50 ms would come several times.
  options.slow_after = 50ms;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "slow: test slowpoke has been running for over 50 ms\n");
}

void waits_on_sleep_child() {
  // Nothing in the test ends this wait for 100 s. It returns early only when the child is killed
  // from outside.
  Output output = Command("sleep").arg("100").run();
  // The timeout, not this, must be what the report says.
  fail("sleep ended with " + output.status.describe());
}

TEST(RunnerWatch, TimeoutKillsTheChildrenAndNamesThem) {
  const TestCase table[] = {{"hangs", waits_on_sleep_child}, {"passes", passes}};
  // The second thread lets the quick test finish beside the hung one, and the result counts both.
  RunnerOptions options = with_threads(2);
  options.timeout = 1s;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 1);
  // The child's command line is in the message, so it has to be looked up before the child is
  // killed.
  EXPECT_EQ(extract_failure_message(result.out, "hangs"), "timed out after 1 s; still running: sleep 100") << result.out;
  EXPECT_NE(result.out.find("result: 1 passed, 1 failed\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "test hangs timed out after 1 s; still running: sleep 100\n");
}

// The promise is never kept and lives as long as the wait, so this can't return. There is no child
// process either, which leaves the runner nothing to kill.
void blocks_forever() {
  std::promise<void> never;
  never.get_future().wait();
}

TEST(RunnerWatchDeathTest, AbandonsATestThatIgnoresItsTimeoutAndRunsTheRest) {
  const TestCase table[] = {{"a_blocks", blocks_forever}, {"b_passes", passes}};
  RunnerOptions options = with_threads(1);
  options.timeout = 1s;
  options.kill_grace = 100ms;
  // Status 1 for the failed test, given by the session itself: the blocked thread is still there,
  // so the process can't end by returning. Output goes to std::cerr because only that is captured
  // and matched here.
  EXPECT_EXIT(run_session(table, options, std::cerr, std::cerr), testing::ExitedWithCode(1),
              "test a_blocks \\.\\.\\. FAILED.*test b_passes \\.\\.\\. ok.*"
              "timed out after 1 s; no child process was running \\(the test had not returned 100 ms later and was "
              "abandoned\\).*result: 1 passed, 1 failed");
}

// Noting the signal from inside the test makes the moment certain: the test is running, and it
// will not react.
void interrupted_and_stuck() {
  note_interrupt(SIGTERM, "SIGTERM");
  blocks_forever();
}

TEST(RunnerInterruptGraceDeathTest, ATestThatDoesNotReturnAfterTheInterruptIsCancelledAfterTheGrace) {
  const TestCase table[] = {{"a_stuck", interrupted_and_stuck}, {"b_never_starts", passes}};
  RunnerOptions options = with_threads(1);
  options.kill_grace = 100ms;
  // 128 + 15 for SIGTERM. The test counts as cancelled although it was abandoned, in contrast to
  // one abandoned after a timeout, which fails.
  EXPECT_EXIT(run_session(table, options, std::cerr, std::cerr), testing::ExitedWithCode(143),
              "test a_stuck had not returned 100 ms after the interrupt and was abandoned\n"
              "test a_stuck \\.\\.\\. cancelled .*"
              "result: 0 passed, 0 failed, 1 cancelled, 1 not run\ninterrupted by SIGTERM");
}

// Set by the death test below and read by the test function, which can't be given arguments.
std::filesystem::path interrupted_home;
std::filesystem::path interrupted_pid_file;
int interrupting_signal = SIGINT;

void interrupts_itself() {
  // The folder has content, so removing the home must work for a tree and not just for an empty
  // folder.
  std::filesystem::create_directories(interrupted_home / "inside");
  TestContext::current()->register_home(interrupted_home);
  Child child = Command("sleep").arg("100").spawn();
  // Has to be on disk before the signal goes out, as the process ends soon after it. The temporary
  // stream closes with this statement and so writes the number in time.
  std::ofstream(interrupted_pid_file) << child.pid();
  ::kill(getpid(), interrupting_signal);
  // Keeps the test running while the interrupt is dealt with. The child would otherwise last 100
  // s, so its early death can be told from a normal end.
  child.wait();
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  // True if the file can't be opened or read, or if the state is Z, a process that is dead and
  // only waits to be reaped. The name is read as one word, which is right for `sleep`.
  return !(stat >> pid_field >> comm >> state) || state == "Z";
}

// Adds nothing of its own. It only gives the test below its parameter, the signal number.
class RunnerInterruptDeathTest : public testing::TestWithParam<int> {};

TEST_P(RunnerInterruptDeathTest, KillsChildrenRemovesHomesReportsAndExitsWith128PlusTheSignal) {
  interrupting_signal = GetParam();
  const std::filesystem::path base = std::filesystem::temp_directory_path() / ("runner_test_" + std::to_string(getpid()));
  interrupted_home = base / "home";
  interrupted_pid_file = base / "child.pid";
  std::filesystem::create_directories(base);
  const TestCase table[] = {{"interrupts_itself", interrupts_itself, Needs::Nothing}};
  std::string program = "native_kiv";
  char* argv[] = {program.data(), nullptr};
  // Uses a real signal and the full entry point with argc 1, so no options are given. Exit codes
  // are 129 for SIGHUP, 130 for SIGINT and 143 for SIGTERM. The outer std::exit would pass on any
  // status returned in the ordinary way, which the check would then refuse.
  EXPECT_EXIT(std::exit(run_tests(table, 1, argv)), testing::ExitedWithCode(128 + GetParam()),
              "interrupted: killing the tests' processes and removing their homes\n");

  // Checked from the surviving parent, after the interrupted process is gone, so the home must
  // have been removed before it ended.
  EXPECT_FALSE(std::filesystem::exists(interrupted_home));
  pid_t child = 0;
  std::ifstream(interrupted_pid_file) >> child;
  // The value is still 0 if the file is missing. Going on would then look up process 0 and prove
  // nothing.
  ASSERT_GT(child, 0);
  // The orphaned child is reaped by init at its own pace; it only has to be dead.
  for (int i = 0; i < 50 && !process_gone(child); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_gone(child));
  std::filesystem::remove_all(base);
}

// Runs the test once per signal and names each case HUP, INT or TERM, so a failure says which
// signal it was.
INSTANTIATE_TEST_SUITE_P(Signals, RunnerInterruptDeathTest, testing::Values(SIGHUP, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
}  // namespace kivtest
