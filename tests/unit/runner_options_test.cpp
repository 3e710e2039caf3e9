// The runner's command line, its selection of tests and its colour.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "runner_fixture.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// ---- Options ----

TEST(RunnerOptions, AcceptsEveryOptionInBothSpellings) {
  // One command line and the check made on the options parsed from it. Each check looks only at
  // the fields its row is about.
  struct Case {
    std::vector<std::string_view> args;
    std::function<void(const RunnerOptions&)> expect;
  };
  // The first row, with no arguments at all, pins the defaults. The others cover a value given as
  // the next argument and one joined with "=", and options that take none.
  const Case cases[] = {
      {{}, [](const RunnerOptions& o) {
         EXPECT_TRUE(o.filters.empty());
         EXPECT_FALSE(o.exact || o.list || o.help);
         // The default number of threads is not pinned, only that there is at least one.
         EXPECT_GE(o.test_threads, 1u);
         EXPECT_EQ(o.format->name, "pretty");
         // Unset, not zero: without --timeout there is no limit to compare with.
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
      {{"--format", "junit"}, [](const RunnerOptions& o) { EXPECT_EQ(o.format->name, "junit"); }},
      {{"--format=terse"}, [](const RunnerOptions& o) { EXPECT_EQ(o.format->name, "terse"); }},
      {{"--timeout", "5"}, [](const RunnerOptions& o) { EXPECT_EQ(o.timeout, 5s); }},
      {{"--skip", "--list"}, [](const RunnerOptions& o) { EXPECT_EQ(o.skips, std::vector<std::string>{"--list"}); }},
      {{"--junit", "out.xml"}, [](const RunnerOptions& o) { EXPECT_EQ(o.junit_path, "out.xml"); }},
      {{"--repeat=7"}, [](const RunnerOptions& o) { EXPECT_EQ(o.repeat, 7u); }},
      {{"--no-tests", "pass"}, [](const RunnerOptions& o) { EXPECT_EQ(o.no_tests, NoTestsAction::Pass); }},
      {{"--no-tests=warn"}, [](const RunnerOptions& o) { EXPECT_EQ(o.no_tests, NoTestsAction::Warn); }},
      {{"--color", "never"}, [](const RunnerOptions& o) { EXPECT_EQ(o.color_mode, ColorMode::Never); }},
      {{"--color=always"}, [](const RunnerOptions& o) { EXPECT_EQ(o.color_mode, ColorMode::Always); }},
      {{"--leaks", "fail"}, [](const RunnerOptions& o) { EXPECT_EQ(o.leaks, LeakAction::Fail); }},
      {{"--soak", "30", "--seed=4", "--bodies", "bytes", "--repeat", "2", "--junit", "soak.xml"},
       [](const RunnerOptions& o) {
         // This row also shows that --repeat and --junit are accepted together with --soak, unlike
         // the options refused in the next test.
         EXPECT_EQ(o.soak, 30s);
         EXPECT_EQ(o.seed, 4u);
         EXPECT_EQ(o.soak_bodies, "bytes");
       }},
      {{"--soak=5"}, [](const RunnerOptions& o) { EXPECT_FALSE(o.soak_bodies); }},
      {{"--", "--list", "-"}, [](const RunnerOptions& o) {
         // After "--" each argument is a filter, even one spelled like an option, so --list stays
         // off and a lone "-" is kept as text.
         EXPECT_FALSE(o.list);
         EXPECT_EQ(o.filters, (std::vector<std::string>{"--list", "-"}));
       }},
  };
  for (const Case& c : cases) {
    // Names the command line in any failure, since all rows share the same few expectations.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedOptions parsed = parse(c.args);
    // Stops here when parsing failed, because the check below dereferences the options.
    ASSERT_TRUE(parsed.options) << parsed.error;
    c.expect(*parsed.options);
  }
}

// A refused command line gives no options and one error, compared here in full, so a change of
// wording or of a range must be made in this table too. An empty value and a missing one are
// different mistakes: "--test-threads=" is an invalid value '', while "--test-threads" alone needs
// a value.
TEST(RunnerOptions, RejectsBadCommandLinesNamingTheCulprit) {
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
      // The soak runs no tests: the test runner's selection and pacing are
      // refused with it, and its own options need it.
      {{"--soak", "5", "native_deliver"},
       "'--soak' runs no tests and cannot be combined with a test filter ('native_deliver'): it judges the tool under "
       "load for SECONDS, with --seed, --bodies, --repeat and --junit"},
      {{"--exact", "--soak", "5"},
       "'--soak' runs no tests and cannot be combined with '--exact': it judges the tool under load for SECONDS, with "
       "--seed, --bodies, --repeat and --junit"},
      {{"--soak", "5", "--timeout", "9"},
       "'--soak' runs no tests and cannot be combined with '--timeout': it judges the tool under load for SECONDS, "
       "with --seed, --bodies, --repeat and --junit"},
      {{"--soak", "5", "--test-threads=2"},
       "'--soak' runs no tests and cannot be combined with '--test-threads': it judges the tool under load for "
       "SECONDS, with --seed, --bodies, --repeat and --junit"},
      {{"--seed", "3"}, "'--seed' needs '--soak SECONDS'"},
      {{"--bodies", "text"}, "'--bodies' needs '--soak SECONDS'"},
      {{"--soak", "5", "--bodies", "utf8"}, "invalid value 'utf8' for '--bodies': expected text or bytes"},
  };
  for (const auto& [args, error] : cases) {
    ParsedOptions parsed = parse(args);
    // The error alone is not enough: options left set beside it would let a caller run with them.
    EXPECT_FALSE(parsed.options) << testing::PrintToString(args);
    EXPECT_EQ(parsed.error, error);
  }
}

TEST(RunnerOptions, BadOptionExitsWithUsageStatus) {
  // Named strings, because argv needs writable characters that outlive the call.
  std::string program = "native_kiv", option = "--no-such-option";
  char* argv[] = {program.data(), option.data(), nullptr};
  const TestCase table[] = {{"a", passes}};
  // Status 2 is for a bad command line, apart from 1 for failed tests and 3 for a report that
  // cannot be written.
  EXPECT_EQ(run_tests(table, 2, argv), 2);
}

// A filter matches any part of a name, several filters add up, and --skip takes away from what
// they chose. With --exact both compare whole names.
TEST(RunnerSelection, FiltersExactAndSkip) {
  // "native_list" begins two of these names but equals neither, which is what tells --exact from
  // the ordinary match.
  const TestCase table[] = {{"native_list_empty", passes},
                            {"native_list_one_default_terse", passes},
                            {"native_poll_and_deliver", passes},
                            {"native_setup", passes}};
  struct Case {
    std::vector<std::string_view> args;
    std::string listed;
  };
  // In the row with --skip native and the filter setup, native_setup matches the filter but also
  // contains "native", so nothing is listed: the skip wins.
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
    // A copy, since the row is const and needs one more argument.
    std::vector<std::string_view> args = c.args;
    // Listing prints the chosen names without running them, which makes the selection visible.
    // Added last, it works only while no row ends in an option still waiting for its value, such
    // as a bare --skip, which would take "--list" as that value.
    args.push_back("--list");
    ParsedOptions parsed = parse(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    SessionRun result = run(table, *parsed.options);
    // Holds for the rows that list nothing too: the default of failing when no tests are chosen
    // does not apply to a listing.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.listed) << testing::PrintToString(c.args);
  }
}

// use_color gets everything it decides by as arguments, so the table can try each combination
// without touching the environment or needing a terminal.
TEST(RunnerOptions, ColourOnlyWhereAPersonReads) {
  struct Case {
    ColorMode mode;
    bool terminal;
    // Null stands for a variable that is not set. An empty text counts the same, as the fourth row
    // shows, and "1" turns colour off.
    const char* no_color;
    // Only "dumb" turns colour off here. A missing value does not, as long as the output is a
    // terminal.
    const char* term;
    bool colored;
  };
  // The terminal and the two texts matter only in Auto. Always gives colour although all three
  // speak against it, and Never withholds it although all three allow it.
  const Case cases[] = {
      {ColorMode::Auto, true, nullptr, "xterm", true},   {ColorMode::Auto, false, nullptr, "xterm", false},
      {ColorMode::Auto, true, "1", "xterm", false},      {ColorMode::Auto, true, "", "xterm", true},
      {ColorMode::Auto, true, nullptr, "dumb", false},   {ColorMode::Auto, true, nullptr, nullptr, true},
      {ColorMode::Always, false, "1", "dumb", true},     {ColorMode::Never, true, nullptr, "xterm", false},
  };
  for (const Case& c : cases) {
    // The values are printed on failure because the rows have no names. Null is shown as "-",
    // since a null pointer must not be streamed as text.
    EXPECT_EQ(use_color(c.mode, c.terminal, c.no_color, c.term), c.colored)
        << static_cast<int>(c.mode) << c.terminal << (c.no_color ? c.no_color : "-") << (c.term ? c.term : "-");
  }
}

}  // namespace
}  // namespace kivtest
