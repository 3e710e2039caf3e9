/*
 * Pins the exact text that failed checks produce. Most tests run one check inside failure_of,
 * which turns the TestFailure it throws into a string, or into a marker when nothing is thrown.
 * Child endings are built from raw wait statuses, so those cases need no real child. The last test
 * compares generated settings text directly.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "checks/check.h"
#include "home/home.h"

namespace kivtest {
namespace {

// Catches TestFailure alone; an exception of another type passes through to GoogleTest and fails
// the calling test.
std::string failure_of(const std::function<void()>& check) {
  try {
    check();
  } catch (const TestFailure& failure) {
    return failure.message();
  }
  return "<passed>";
}

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format("a {} b {}", {"1", "2"}), "a 1 b 2");
  EXPECT_EQ(format("got: {}", "x{}y"), "got: x{}y");  // inserted text is never re-scanned
  // An exact {} is what gets filled: {N} stays as text and the one argument lands after "stderr=".
  EXPECT_EQ(format("kivery/<parent>-w{N}; stderr={}", "e"), "kivery/<parent>-w{N}; stderr=e");
}

TEST(Checks, MessagesHaveTheirDocumentedShape) {
  // The call takes the actual value first and the expected one second, while the message prints
  // them the other way round.
  EXPECT_EQ(failure_of([] { check_eq(1, 0, "setup should exit 0"); }),
            "setup should exit 0\n  expected: 0\n    actual: 1");
  EXPECT_EQ(failure_of([] { check_eq(-1, 1); }), "values differ\n  expected: 1\n    actual: -1");
  EXPECT_EQ(failure_of([] { check_eq(0, 0, "unused"); }), "<passed>");
  EXPECT_EQ(failure_of([] { check_contains("line\nREADY:other\n", "READY:testid", "should contain, got: {}"); }),
            "should contain, got: line\nREADY:other\n");
  EXPECT_EQ(failure_of([] { check_contains("xREADY:testidy", "READY:testid", "{}"); }), "<passed>");
  EXPECT_EQ(failure_of([] { check_not_contains("pending=0", "pending=", "must NOT contain, got: {}"); }),
            "must NOT contain, got: pending=0");
  EXPECT_EQ(failure_of([] { check_contains_either("NO_MESSAGES:x", "REPLIED:", "NO_MESSAGES:", "{}"); }), "<passed>");
  // Matching minds case: "replied:" does not count as "REPLIED:".
  EXPECT_EQ(failure_of([] { check_contains_either("replied:", "REPLIED:", "NO_MESSAGES:", "neither: {}"); }),
            "neither: replied:");
  // A lone line feed already counts as output, so nothing is trimmed before the check.
  EXPECT_EQ(failure_of([] { check_empty("\n", "stdout should be empty"); }), "stdout should be empty");
  EXPECT_EQ(failure_of([] { KIV_ASSERT(1 + 1 == 3); }), "assertion failed: 1 + 1 == 3");
  // A wait status holds a killing signal in its low bits and an exit code in the byte above, so
  // SIGSEGV alone is a crash and 2 << 8 is an exit with code 2.
  EXPECT_EQ(failure_of([] { check_not_killed(ExitStatus::from_wait_status(SIGSEGV), "kiv stop x"); }),
            "kiv stop x crashed: killed by signal 11 (SIGSEGV)");
  EXPECT_EQ(failure_of([] { check_not_killed(ExitStatus::from_wait_status(2 << 8), "kiv stop x"); }), "<passed>");
}

// The values stay as check_eq gives them; a -1 that stands for a missing
// exit code says why there is none.
TEST(Checks, AnExitCodeCheckSaysWhyTheChildHasNoCode) {
  EXPECT_EQ(failure_of([] { check_exit_code(ExitStatus::from_wait_status(SIGSEGV), 0, "setup should exit 0"); }),
            "setup should exit 0\n  expected: 0\n    actual: -1 (killed by signal 11, SIGSEGV)");
  EXPECT_EQ(failure_of([] { check_exit_code(ExitStatus::from_wait_status(SIGKILL), 1); }),
            "values differ\n  expected: 1\n    actual: -1 (killed by signal 9, SIGKILL)");
  EXPECT_EQ(failure_of([] { check_exit_code(ExitStatus::from_wait_status(2 << 8), 1, "stop should exit 1"); }),
            "stop should exit 1\n  expected: 1\n    actual: 2");
  // An exit code of 255 is a code like any other, not a missing one.
  EXPECT_EQ(failure_of([] { check_exit_code(ExitStatus::from_wait_status(255 << 8), 0); }),
            "values differ\n  expected: 0\n    actual: 255");
  EXPECT_EQ(failure_of([] { check_exit_code(ExitStatus::from_wait_status(1 << 8), 1, "unused"); }), "<passed>");
  // A signal the table does not name keeps its number.
  EXPECT_EQ(ExitStatus::from_wait_status(SIGRTMIN + 1).no_code_reason(),
            "killed by signal " + std::to_string(SIGRTMIN + 1));
}

TEST(Checks, RunFailureCarriesMessageAndError) {
  // The path does not exist, so the start itself fails and the system's error follows the given
  // message after a colon.
  const std::string message =
      failure_of([] { expect_run(Command("/nonexistent/kiv").arg("setup"), "failed to run kiv setup testid"); });
  EXPECT_EQ(message, "failed to run kiv setup testid: No such file or directory (errno 2)");
}

TEST(Checks, FixtureStepStopsWithTheUnderlyingError) {
  const std::string message = failure_of([] { write_file("/nonexistent-dir/file", "x"); });
  EXPECT_EQ(message, "cannot write /nonexistent-dir/file: No such file or directory (errno 2)");
}

TEST(ClaudeSettings, ConvertsBackslashesOnly) {
  EXPECT_EQ(claude_settings(R"(C:\tools\kiv\bin\kiv.exe)"),
            R"({"env":{"KIV":"C:/tools/kiv/bin/kiv.exe","LIVE":"C:/tools/kiv/bin/kiv.exe live"},"hooks":{}})");
  // A path without backslashes comes through unchanged.
  EXPECT_EQ(claude_settings("/usr/local/bin/kiv"),
            R"({"env":{"KIV":"/usr/local/bin/kiv","LIVE":"/usr/local/bin/kiv live"},"hooks":{}})");
}

}  // namespace
}  // namespace kivtest
