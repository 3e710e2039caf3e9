// A session's exit status, an empty selection, a report that cannot be written and a tool that cannot be run.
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

// The failing run is made with the same two threads as the passing one, so the only difference
// behind status 1 is the test that fails.
TEST(RunnerReport, ExitStatusIsZeroOnlyWhenEverySelectedTestPassed) {
  const TestCase all_pass[] = {{"a", passes}, {"b", passes}};
  SessionRun passed = run(all_pass, with_threads(2));
  EXPECT_EQ(passed.status, 0);
  EXPECT_NE(passed.out.find("\nresult: 2 passed, 0 failed\n"), std::string::npos) << passed.out;
  EXPECT_EQ(passed.out.find("failures:"), std::string::npos);

  const TestCase one_fails[] = {{"a", passes}, {"b", fails_check}};
  EXPECT_EQ(run(one_fails, with_threads(2)).status, 1);
}

// An empty selection has a status of its own, 4, so a mistyped filter can't pass for a green run.
// `warn` keeps the message but gives 0, and `pass` gives 0 in silence.
TEST(RunnerReport, NoTestSelectedFailsUnlessAcceptedAndNamesTheFilters) {
  const TestCase table[] = {{"native_deliver", passes}, {"native_deliver_no_target", passes}};
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string err;
  };
  // The message repeats the selection as it was understood: each filter in quotes, `(exact)` where
  // whole names were asked for, and the skips only if there are some. That explains the second
  // row, where `deliver` is part of both names but equals neither.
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
    EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(result.err, c.err);
    // Even the warning goes to standard error, so standard output stays empty in every row.
    EXPECT_EQ(result.out, "");
  }
}

// A stream whose every write fails, as on a full disk or a closed pipe.
class FailingBuffer : public std::streambuf {
 protected:
  // Both ways of writing are refused, single characters here and blocks below, so the stream goes
  // bad at the first write whichever one the report uses.
  int overflow(int) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(RunnerReport, AReportThatCannotBeWrittenIsAFailure) {
  const TestCase table[] = {{"a", passes}};
  // A listing, the default format and terse each write in their own way, and each has to notice
  // the bad stream. The empty braces are an empty command line.
  for (std::vector<std::string_view> args : {std::vector<std::string_view>{"--list"}, {}, {"--format", "terse"}}) {
    ParsedOptions parsed = parse(args);
    ASSERT_TRUE(parsed.options);
    FailingBuffer failing;
    std::ostream out(&failing);
    std::ostringstream err;
    EXPECT_EQ(run_session(table, *parsed.options, out, err), 3) << testing::PrintToString(args);
    EXPECT_NE(err.str().find("error: cannot write the report to standard output"), std::string::npos) << err.str();
  }
}

// A tool that cannot be run is named once with the reason; the tests that
// need it are not run (nor failed one by one), the others run, and the run
// fails.
TEST(RunnerReport, AToolThatCannotBeRunIsNamedOnceAndOnlyTheTestsWithoutItRun) {
  // A row without a third field needs the tool, so a_needs_tool and c_needs_tool are held back and
  // only the middle one runs.
  const TestCase table[] = {{"a_needs_tool", counts_its_run},
                            {"b_needs_nothing", passes, Needs::Nothing},
                            {"c_needs_tool", counts_its_run}};
  RunnerOptions options = with_threads(2);
  options.tool = "/nonexistent/kiv";
  options.source_dir = "/src/tree";
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_notool_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  options.junit_path = dir + "/report.xml";
  // The counter is shared by the tests of this process, so it starts again from zero here. It
  // staying at zero shows that the held-back tests were never called.
  tests_run = 0;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(tests_run, 0);
  EXPECT_EQ(result.err,
            "error: the tool under test cannot be run: /nonexistent/kiv: No such file or directory; "
            "the 2 tests that need it are not run\n");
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
  // Tests that lack their tool count as errors, not as failures or skips: 3 tests, 2 errors.
  EXPECT_NE(xml.find("<testsuites tests=\"3\" failures=\"0\" errors=\"2\" skipped=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<error message=\"not run: the tool under test cannot be run: /nonexistent/kiv: No such file or "
                     "directory\"/>"),
            std::string::npos)
      << xml;
  std::filesystem::remove_all(dir);

  // The path may exist and still be no tool. A file without execute permission and a folder each
  // get their own reason.
  for (const auto& [tool, reason] : {std::pair{"/etc/passwd", "not executable"}, {"/", "not a regular file"}}) {
    options.tool = tool;
    // The folder of the earlier report has just been removed, so keeping the path would stop these
    // runs with a JUnit error instead.
    options.junit_path.reset();
    EXPECT_EQ(run(table, options).err, "error: the tool under test cannot be run: " + std::string(tool) + ": " +
                                           reason + "; the 2 tests that need it are not run\n");
  }
  // Only tests that need nothing, or a tool that is there: nothing to say.
  const TestCase tool_free[] = {{"b_needs_nothing", passes, Needs::Nothing}};
  // The same missing path as before, but with no test that needs it the run passes and the tool
  // isn't mentioned.
  options.tool = "/nonexistent/kiv";
  SessionRun without_tool = run(tool_free, options);
  EXPECT_EQ(without_tool.status, 0);
  EXPECT_EQ(without_tool.err, "");
  options.tool = kSomeTool;
  EXPECT_EQ(run(table, options).err, "");
}

}  // namespace
}  // namespace kivtest
