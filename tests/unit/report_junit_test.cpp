// The JUnit report, on standard output and in a file, and a --junit path refused before the first test.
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

#include "report/failure_block.h"

#include "runner_fixture.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// The JUnit file's folder is looked at before the first test, not after a
// long run whose report then cannot be kept.
// A folder cannot become the report either: the rename at the end would fail.
TEST(RunnerReport, AJunitPathThatCannotBeWrittenStopsTheRunBeforeTheFirstTest) {
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_junit_folder_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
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
    EXPECT_EQ(tests_run, 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a refused report left a file behind";
  std::filesystem::remove_all(dir);
}

// Each run's test cases in a testsuite of its own, whose name is also their
// class: dashboards that key a case on class and name keep the runs apart.
TEST(RunnerReport, RepeatWithJunitKeepsEachRunsTestCasesApart) {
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
  EXPECT_NE(xml.find("<testsuites tests=\"4\" failures=\"1\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testsuite name=\"native_kiv.run1\" tests=\"2\" failures=\"0\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testsuite name=\"native_kiv.run2\" tests=\"2\" failures=\"1\" "), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"flaky\" classname=\"native_kiv.run1\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"flaky\" classname=\"native_kiv.run2\""), std::string::npos) << xml;
  if (auto lint = xmllint(xml, {"--noout"})) {
    EXPECT_EQ(lint->status.code(), 0) << lint->err;
  }
  std::filesystem::remove_all(dir);
}

void fails_with_markup() { throw TestFailure("a <b> & \"c\" 'd'\nline two\r\nctl \x01 bad \xff end ]]>"); }

TEST(RunnerReport, JunitIsWellFormedAndEscapesEverything) {
  const TestCase table[] = {{"a_passes", passes}, {"b_markup", fails_with_markup}, {"c_unknown", throws_non_exception}};
  SessionRun result = run(table, with_threads(2, "junit"));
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
  EXPECT_NE(result.err.find("result: 1 passed, 2 failed\n"), std::string::npos) << result.err;

  auto lint = xmllint(result.out, {"--noout"});
  if (!lint) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(lint->status.code(), 0) << lint->err << result.out;
  // What a JUnit consumer reads back: the message with CR kept and the bytes
  // XML cannot carry replaced by U+FFFD.
  auto text = xmllint(result.out, {"--xpath", "string(//testcase[@name='b_markup']/failure)"});
  EXPECT_EQ(text->out, "a <b> & \"c\" 'd'\nline two\r\nctl \xEF\xBF\xBD bad \xEF\xBF\xBD end ]]>\n");  // xmllint ends with a newline
  auto attribute = xmllint(result.out, {"--xpath", "string(//testcase[@name='b_markup']/failure/@message)"});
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
  EXPECT_NE(result.out.find("test a_passes ... ok ("), std::string::npos) << result.out;
  EXPECT_EQ(extract_failure_message(result.out, "b_fails_check"), "setup should exit 0\n  expected: 0\n    actual: 1");
  std::ifstream file(*options.junit_path);
  const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"2\" failures=\"1\""))
      << xml;
  EXPECT_TRUE(xml.ends_with("</testsuites>\n"));
  EXPECT_FALSE(std::filesystem::exists(*options.junit_path + ".partial"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivtest
