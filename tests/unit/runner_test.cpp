#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "check.h"
#include "runner.h"
#include "runner_options.h"
#include "runner_session.h"
#include "subprocess.h"
#include "test_context.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

ParsedOptions parse(std::vector<std::string_view> args) { return parse_runner_options(args); }

struct SessionRun {
  int status;
  std::string out;
  std::string err;
};

SessionRun run(std::span<const TestCase> table, const RunnerOptions& options) {
  std::ostringstream out, err;
  int status = run_session(table, options, out, err);
  return {status, out.str(), err.str()};
}

RunnerOptions with_threads(std::size_t threads, ReportFormat format = ReportFormat::Pretty) {
  RunnerOptions options;
  options.test_threads = threads;
  options.format = format;
  return options;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void passes() {}
void fails_check() { throw TestFailure("setup should exit 0\n  expected: 0\n    actual: 1"); }
void fails_unexpectedly() { throw std::runtime_error("No such file or directory (os error 2)"); }
void throws_non_exception() { throw 42; }

// ---- Options ----

TEST(RunnerOptions, AcceptsEveryOptionInBothSpellings) {
  struct Case {
    std::vector<std::string_view> args;
    std::function<void(const RunnerOptions&)> expect;
  };
  const Case cases[] = {
      {{}, [](const RunnerOptions& o) {
         EXPECT_TRUE(o.filters.empty());
         EXPECT_FALSE(o.exact || o.list || o.help);
         EXPECT_GE(o.test_threads, 1u);
         EXPECT_EQ(o.format, ReportFormat::Pretty);
         EXPECT_FALSE(o.timeout);
       }},
      {{"deliver", "setup"}, [](const RunnerOptions& o) { EXPECT_EQ(o.filters, (std::vector<std::string>{"deliver", "setup"})); }},
      {{"--exact", "native_setup"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.exact); }},
      {{"--skip", "poll", "--skip=list"}, [](const RunnerOptions& o) { EXPECT_EQ(o.skips, (std::vector<std::string>{"poll", "list"})); }},
      {{"--list"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.list); }},
      {{"-h"}, [](const RunnerOptions& o) { EXPECT_TRUE(o.help); }},
      {{"--test-threads", "3"}, [](const RunnerOptions& o) { EXPECT_EQ(o.test_threads, 3u); }},
      {{"--test-threads=1"}, [](const RunnerOptions& o) { EXPECT_EQ(o.test_threads, 1u); }},
      {{"--format", "junit"}, [](const RunnerOptions& o) { EXPECT_EQ(o.format, ReportFormat::Junit); }},
      {{"--format=terse"}, [](const RunnerOptions& o) { EXPECT_EQ(o.format, ReportFormat::Terse); }},
      {{"--timeout", "5"}, [](const RunnerOptions& o) { EXPECT_EQ(o.timeout, 5s); }},
      {{"--skip", "--list"}, [](const RunnerOptions& o) { EXPECT_EQ(o.skips, std::vector<std::string>{"--list"}); }},
      {{"--", "--list", "-"}, [](const RunnerOptions& o) {
         EXPECT_FALSE(o.list);
         EXPECT_EQ(o.filters, (std::vector<std::string>{"--list", "-"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedOptions parsed = parse(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    c.expect(*parsed.options);
  }
}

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
  };
  for (const auto& [args, error] : cases) {
    ParsedOptions parsed = parse(args);
    EXPECT_FALSE(parsed.options) << testing::PrintToString(args);
    EXPECT_EQ(parsed.error, error);
  }
}

TEST(RunnerOptions, BadOptionExitsWithUsageStatus) {
  std::string program = "native_kiv", option = "--no-such-option";
  char* argv[] = {program.data(), option.data(), nullptr};
  const TestCase table[] = {{"a", passes}};
  EXPECT_EQ(run_tests(table, 2, argv), 2);
}

TEST(RunnerSelection, FiltersExactAndSkip) {
  const TestCase table[] = {{"native_list_empty", passes},
                            {"native_list_one_default_terse", passes},
                            {"native_poll_and_deliver", passes},
                            {"native_setup", passes}};
  struct Case {
    std::vector<std::string_view> args;
    std::string listed;
  };
  const Case cases[] = {
      {{}, "native_list_empty\nnative_list_one_default_terse\nnative_poll_and_deliver\nnative_setup\n"},
      {{"list"}, "native_list_empty\nnative_list_one_default_terse\n"},
      {{"setup", "poll"}, "native_poll_and_deliver\nnative_setup\n"},  // table order, not filter order
      {{"--exact", "native_list"}, ""},
      {{"--exact", "native_list_empty", "native_setup"}, "native_list_empty\nnative_setup\n"},
      {{"list", "--skip", "terse"}, "native_list_empty\n"},
      {{"--skip", "native", "setup"}, ""},
      {{"--skip", "list", "--skip", "poll"}, "native_setup\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> args = c.args;
    args.push_back("--list");
    ParsedOptions parsed = parse(args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    SessionRun result = run(table, *parsed.options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.listed) << testing::PrintToString(c.args);
  }
}

// ---- Reports and exit status ----

TEST(RunnerReport, PrettyReportsEveryTestFailuresAndSummary) {
  const TestCase table[] = {{"a_passes", passes},
                            {"b_fails_check", fails_check},
                            {"c_fails_unexpectedly", fails_unexpectedly},
                            {"d_throws_non_exception", throws_non_exception},
                            {"e_passes", passes}};
  for (std::size_t threads : {1u, 4u}) {
    SessionRun result = run(table, with_threads(threads));
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "running 5 tests");
    EXPECT_EQ(lines[lines.size() - 2], "result: 2 passed, 3 failed");
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(finished in \d+\.\d\d s)"))) << lines.back();
    for (const auto& [name, verdict] : {std::pair{"a_passes", "ok"}, {"b_fails_check", "FAILED"},
                                        {"c_fails_unexpectedly", "FAILED"}, {"e_passes", "ok"}}) {
      std::regex line("test " + std::string(name) + R"( \.\.\. )" + verdict + R"( \(\d+ ms\))");
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, line); }), 1)
          << name << "\n" << result.out;
    }
    EXPECT_EQ(extract_failure_message(result.out, "b_fails_check"), "setup should exit 0\n  expected: 0\n    actual: 1");
    EXPECT_EQ(extract_failure_message(result.out, "c_fails_unexpectedly"), "No such file or directory (os error 2)");
    EXPECT_EQ(extract_failure_message(result.out, "d_throws_non_exception"), "unknown exception");
    EXPECT_EQ(extract_failure_message(result.out, "a_passes"), std::nullopt);
  }
}

TEST(RunnerReport, ExitStatusIsZeroOnlyWhenEverySelectedTestPassed) {
  const TestCase all_pass[] = {{"a", passes}, {"b", passes}};
  SessionRun passed = run(all_pass, with_threads(2));
  EXPECT_EQ(passed.status, 0);
  EXPECT_NE(passed.out.find("\nresult: 2 passed, 0 failed\n"), std::string::npos) << passed.out;
  EXPECT_EQ(passed.out.find("failures:"), std::string::npos);

  SessionRun none = run(std::span<const TestCase>{}, with_threads(2));
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.out.starts_with("no tests selected\n")) << none.out;
  EXPECT_NE(none.out.find("\nresult: 0 passed, 0 failed\n"), std::string::npos);

  const TestCase one_fails[] = {{"a", passes}, {"b", fails_check}};
  EXPECT_EQ(run(one_fails, with_threads(2)).status, 1);
}

TEST(RunnerReport, TerseShowsOneCharacterPerTest) {
  const TestCase table[] = {{"a", passes}, {"b", fails_check}, {"c", passes}};
  SessionRun result = run(table, with_threads(1, ReportFormat::Terse));
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], ".F.");
  EXPECT_EQ(lines[lines.size() - 2], "result: 2 passed, 1 failed");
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
template <std::size_t I>
void throw_awkward() {
  throw TestFailure(kAwkward[I]);
}

TEST(RunnerReport, FailureMessagesRoundTripExactly) {
  const TestCase table[] = {{"m0", throw_awkward<0>}, {"m1", throw_awkward<1>}, {"m2", throw_awkward<2>},
                            {"m3", throw_awkward<3>}, {"m4", throw_awkward<4>}, {"m5", throw_awkward<5>},
                            {"m5_longer_name", throw_awkward<6>}, {"m7", throw_awkward<7>},
                            {"m8", throw_awkward<8>}, {"z_passes", passes}};
  for (ReportFormat format : {ReportFormat::Pretty, ReportFormat::Terse}) {
    SessionRun result = run(table, with_threads(3, format));
    for (std::size_t i = 0; i < std::size(kAwkward); ++i) {
      std::string_view name = table[i].name;
      EXPECT_EQ(extract_failure_message(result.out, name), std::string(kAwkward[i])) << name;
    }
    EXPECT_EQ(extract_failure_message(result.out, "z_passes"), std::nullopt);
    EXPECT_EQ(extract_failure_message(result.out, "m"), std::nullopt);
    // Output that reached the terminal before the report may look like one.
    const std::string forged = "failures:\n---- m2 (5 bytes) ----\nforged\n" + result.out;
    EXPECT_EQ(extract_failure_message(forged, "m2"), "no final newline");
  }
}

TEST(RunnerReport, ExtractRejectsTruncatedReports) {
  const std::string report = "failures:\n---- a (10 bytes) ----\nshort\n\nresult: 0 passed, 1 failed\n";
  EXPECT_EQ(extract_failure_message(report, "a"), std::nullopt);
  EXPECT_EQ(extract_failure_message("", "a"), std::nullopt);
}

// Runs xmllint on `xml`, returning its standard output or nullopt when it is
// not installed.
std::optional<Output> xmllint(const std::string& xml, std::vector<std::string> args) {
  if (!std::filesystem::exists("/usr/bin/xmllint")) return std::nullopt;
  Command command("/usr/bin/xmllint");
  for (std::string& arg : args) command.arg(std::move(arg));
  return command.arg("-").input(xml).run();
}

void fails_with_markup() { throw TestFailure("a <b> & \"c\" 'd'\nline two\r\nctl \x01 bad \xff end ]]>"); }

TEST(RunnerReport, JunitIsWellFormedAndEscapesEverything) {
  const TestCase table[] = {{"a_passes", passes}, {"b_markup", fails_with_markup}, {"c_unknown", throws_non_exception}};
  SessionRun result = run(table, with_threads(2, ReportFormat::Junit));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << result.out;
  EXPECT_TRUE(result.out.ends_with("</testsuites>\n")) << result.out;
  EXPECT_NE(result.out.find("<testsuites tests=\"3\" failures=\"2\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("<testcase name=\"a_passes\" classname=\"native_kiv\" time=\""), std::string::npos);
  EXPECT_NE(result.out.find("<failure message=\"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;\">"), std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("result: 1 passed, 2 failed\n"), std::string::npos) << result.err;

  auto lint = xmllint(result.out, {"--noout"});
  if (!lint) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(lint->status.code(), 0) << lint->err << result.out;
  // What a JUnit consumer reads back: the message with CR kept and the bytes
  // XML cannot carry replaced by U+FFFD.
  auto text = xmllint(result.out, {"--xpath", "string(//testcase[@name='b_markup']/failure)"});
  EXPECT_EQ(text->out, "a <b> & \"c\" 'd'\nline two\r\nctl \xEF\xBF\xBD bad \xEF\xBF\xBD end ]]>\n");  // xmllint ends with a newline
}

// ---- Slow and hung tests ----

void sleeps_briefly() { std::this_thread::sleep_for(300ms); }

TEST(RunnerWatch, NotesASlowTestOnceAndLetsItFinish) {
  const TestCase table[] = {{"slowpoke", sleeps_briefly}};
  RunnerOptions options = with_threads(1);
  options.slow_after = 50ms;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.err, "slow: test slowpoke has been running for over 50 ms\n");
}

void waits_on_sleep_child() {
  Output output = Command("sleep").arg("100").run();
  // The timeout, not this, must be what the report says.
  fail("sleep ended with " + output.status.describe());
}

TEST(RunnerWatch, TimeoutKillsTheChildrenAndNamesThem) {
  const TestCase table[] = {{"hangs", waits_on_sleep_child}, {"passes", passes}};
  RunnerOptions options = with_threads(2);
  options.timeout = 1s;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(extract_failure_message(result.out, "hangs"), "timed out after 1 s; still running: sleep 100") << result.out;
  EXPECT_NE(result.out.find("result: 1 passed, 1 failed\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "test hangs timed out after 1 s; still running: sleep 100\n");
}

void blocks_forever() {
  std::promise<void> never;
  never.get_future().wait();
}

TEST(RunnerWatchDeathTest, AbandonsATestThatIgnoresItsTimeoutAndRunsTheRest) {
  const TestCase table[] = {{"a_blocks", blocks_forever}, {"b_passes", passes}};
  RunnerOptions options = with_threads(1);
  options.timeout = 1s;
  options.kill_grace = 100ms;
  EXPECT_EXIT(run_session(table, options, std::cerr, std::cerr), testing::ExitedWithCode(1),
              "test a_blocks \\.\\.\\. FAILED.*test b_passes \\.\\.\\. ok.*"
              "timed out after 1 s; no child process was running \\(the test had not returned 100 ms later and was "
              "abandoned\\).*result: 1 passed, 1 failed");
}

// ---- Interrupts ----

std::filesystem::path interrupted_home;
std::filesystem::path interrupted_pid_file;

void interrupts_itself() {
  std::filesystem::create_directories(interrupted_home / "inside");
  TestContext::current()->register_home(interrupted_home);
  Child child = Command("sleep").arg("100").spawn();
  std::ofstream(interrupted_pid_file) << child.pid();
  ::kill(getpid(), SIGINT);
  child.wait();
}

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  return !(stat >> pid_field >> comm >> state) || state == "Z";
}

TEST(RunnerInterruptDeathTest, SigintKillsChildrenRemovesHomesAndExits130) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / ("runner_test_" + std::to_string(getpid()));
  interrupted_home = base / "home";
  interrupted_pid_file = base / "child.pid";
  std::filesystem::create_directories(base);
  const TestCase table[] = {{"interrupts_itself", interrupts_itself}};
  std::string program = "native_kiv";
  char* argv[] = {program.data(), nullptr};
  EXPECT_EXIT(run_tests(table, 1, argv), testing::ExitedWithCode(130), "interrupted");

  EXPECT_FALSE(std::filesystem::exists(interrupted_home));
  pid_t child = 0;
  std::ifstream(interrupted_pid_file) >> child;
  ASSERT_GT(child, 0);
  // The orphaned child is reaped by init at its own pace; it only has to be dead.
  for (int i = 0; i < 50 && !process_gone(child); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(process_gone(child));
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kivtest
