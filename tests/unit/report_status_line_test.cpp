// The status line on a terminal.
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

#include "report/reporters.h"

#include "runner_fixture.h"
#include "text_pattern.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// ---- The status line ----

TEST(RunnerStatusLine, ShowsTheRunningTestsAtMostEveryRedrawAndIsErasedBeforeAnythingElse) {
  std::ostringstream out;
  std::unique_ptr<Reporter> line = make_status_line(out, 80, 250ms);
  // The test makes up its own times, all offsets from t0, and hands them to the reporter, so no
  // step sleeps and the shown seconds are exact.
  const RunnerClock::time_point t0{};
  line->run_started({.run = 1, .runs = 1, .tests = 3});
  line->test_started("native_setup", t0);
  line->tick(t0 + 100ms);
  EXPECT_EQ(out.str(), "") << "a test that quick needs no line";
  // This test starts 60 ms after the first, so at the 300 ms tick it has run 240 ms and shows 0.2
  // s beside the other's 0.3 s.
  line->test_started("native_poll_and_deliver", t0 + 60ms);
  line->tick(t0 + 300ms);
  EXPECT_EQ(out.str(), "\r\x1b[K[0/3] running: native_setup 0.3 s, native_poll_and_deliver 0.2 s");
  // The stream keeps all that was written, so it is emptied before a step for the next check to
  // see that step's bytes alone.
  out.str("");
  // 400 ms is only 100 ms after the last drawing, less than the 250 ms given to make_status_line.
  line->tick(t0 + 400ms);
  EXPECT_EQ(out.str(), "") << "redrawn at most every 250 ms";
  TestOutcome finished;
  finished.name = "native_setup";
  // Finishing a test also moves the count, which the next drawing shows as [1/3].
  line->test_finished(finished);
  EXPECT_EQ(out.str(), "\r\x1b[K") << "erased before the report's line";
  out.str("");
  // test_finished has already taken the line away and no tick has drawn it again, so there is
  // nothing left to erase.
  line->test_slow("native_poll_and_deliver", 60s);
  EXPECT_EQ(out.str(), "") << "erased once";
  // 2620 ms less the start at 60 ms is 2560 ms, shown as 2.6 s: tenths are rounded, not cut off.
  line->tick(t0 + 2620ms);
  EXPECT_EQ(out.str(), "\r\x1b[K[1/3] running: native_poll_and_deliver 2.6 s");
  line->test_started("a_test_with_a_name_long_enough_to_overflow_the_row", t0 + 2600ms);
  out.str("");
  line->tick(t0 + 3020ms);
  // Cut to one row of the terminal: a wrapped line could not be erased whole.
  EXPECT_EQ(out.str(), "\r\x1b[K[1/3] running: native_poll_and_deliver 3.0 s, a_test_with_a_name_long_enough...");
  // The 4 bytes are the carriage return and the three of the erase sequence. The text, its three
  // dots included, fills 79 of the 80 columns.
  EXPECT_EQ(out.str().size(), 4u + 79u);
  out.str("");
  line->run_finished({});
  EXPECT_EQ(out.str(), "\r\x1b[K");
}

// A test waiting for a call says what ends the wait: the call's bound, the
// runner's --timeout, both, or neither.
TEST(RunnerStatusLine, SaysWhatEndsTheWaitOfAWaitingTest) {
  struct Case {
    // An empty call_bound is a call without a limit of its own, an empty timeout a run without
    // --timeout.
    std::optional<std::chrono::milliseconds> call_bound, timeout;
    std::string_view shown;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, "no bound"},
                        Case{15s, std::nullopt, "killed 15 s into the wait"},
                        Case{std::nullopt, 8s, "--timeout 8 s"},
                        Case{15s, 8s, "--timeout 8 s, killed 15 s into the wait"}}) {
    std::ostringstream out;
    // With both limits named the line is 103 characters long, so the 80 columns of the test above
    // would cut off the very part checked here.
    std::unique_ptr<Reporter> line = make_status_line(out, 120, 250ms);
    const RunnerClock::time_point t0{};
    SessionStart start;
    start.timeout = c.timeout;
    // The timeout reaches the reporter only through session_started, so this comes before the test
    // starts and waits.
    line->session_started(start);
    line->run_started({.run = 1, .runs = 1, .tests = 1});
    line->test_started("native_list_empty", t0);
    line->test_waiting("native_list_empty", AwaitedCall{"kiv list", c.call_bound, {}}, 5s);
    // The 5.1 s shown count from the test's start at t0, not from the moment it began to wait.
    line->tick(t0 + 5100ms);
    EXPECT_EQ(out.str(), "\r\x1b[K[0/1] running: native_list_empty 5.1 s (waiting for kiv list, " +
                             std::string(c.shown) + ")");
  }
}

// Long enough for the line to be drawn while the test runs, yet under a second, because the
// pattern below accepts only 0.x s.
void sleeps_600ms() { std::this_thread::sleep_for(600ms); }

// Only pretty on a terminal has it: never in a pipe, a CI log, terse
// characters or an XML document.
TEST(RunnerStatusLine, OnlyOnATerminal) {
  const TestCase table[] = {{"sleeps", sleeps_600ms}};
  for (std::string_view format : {"pretty", "terse", "junit"}) {
    for (bool terminal : {false, true}) {
      RunnerOptions options = with_threads(1, format);
      // The session writes to a string stream in every case, so this flag alone says whether there
      // is a terminal.
      options.stdout_is_terminal = terminal;
      const SessionRun result = run(table, options);
      SCOPED_TRACE(std::string(format) + (terminal ? " terminal" : " pipe") + "\n" + result.out);
      if (terminal && format == "pretty") {
        // Drawn while the test ran, erased before its line.
        EXPECT_TRUE(partial_match(result.out, "running 1 test\n(\r\x1b\\[K\\[0/1\\] running: sleeps 0\\.\\d s)+"
                                              "\r\x1b\\[Ktest sleeps \\.\\.\\. ok"));
      } else {
        // The colon matters: the pretty report prints "running 1 test" in a pipe too, and only the
        // status line writes "running:".
        EXPECT_EQ(result.out.find("running:"), std::string::npos);
        EXPECT_EQ(result.out.find('\r'), std::string::npos);
      }
      // Checked for the pretty terminal run as well: the status line belongs to standard output
      // and leaves the error stream alone.
      EXPECT_EQ(result.err.find('\r'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kivtest
