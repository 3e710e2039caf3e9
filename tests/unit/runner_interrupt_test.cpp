// Interrupts: stopped tests are cancelled, children killed, homes removed, and the status is 128 plus the signal.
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

#include "process/case_context.h"

#include "runner_fixture.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// ---- Interrupts ----


TEST(RunnerInterrupt, StoppedTestsAreCancelledNeverFailed) {
  // The interrupt is noted for the whole process and would outlast this test, so it is cleared on
  // the way out.
  const InterruptReset reset;
  const std::string dir = std::filesystem::temp_directory_path() / ("runner_cancel_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // With one thread the table runs in order: the first test ends before the interrupt, the second
  // notes it and then fails, and the third is never begun. Each gives a different outcome.
  const TestCase table[] = {{"a_passes", passes}, {"b_interrupted", interrupts_the_run}, {"c_never_starts", passes}};
  RunnerOptions options = with_threads(1);
  options.junit_path = dir + "/report.xml";
  SessionRun result = run(table, options);
  // 128 plus SIGINT, which is 2.
  EXPECT_EQ(result.status, 130);
  EXPECT_NE(result.out.find("test b_interrupted ... cancelled ("), std::string::npos) << result.out;
  // The second test did throw a failure, but after the interrupt was noted, so it must appear
  // neither as FAILED nor in a block of failures.
  EXPECT_EQ(result.out.find("FAILED"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("failures:"), std::string::npos);
  // A test that never started gets no line of its own and is only counted as "not run".
  EXPECT_EQ(result.out.find("c_never_starts ..."), std::string::npos);
  EXPECT_NE(result.out.find("\nresult: 1 passed, 0 failed, 1 cancelled, 1 not run\n"
                            "interrupted by SIGINT: cancelled tests have no verdict\n"),
            std::string::npos);

  std::ifstream file(*options.junit_path);
  const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // All three tests are counted, and the two skipped ones are the cancelled test and the one not
  // run. The two messages below tell them apart.
  EXPECT_NE(xml.find("<testsuites tests=\"3\" failures=\"0\" errors=\"0\" skipped=\"2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<skipped message=\"cancelled: interrupted by SIGINT\"/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<skipped message=\"not run: interrupted by SIGINT\"/>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<failure"), std::string::npos);
  if (auto lint = xmllint(xml, {"--noout"})) {
    EXPECT_EQ(lint->status.code(), 0) << lint->err;
  }
  std::filesystem::remove_all(dir);
}

// Never returns, so the runner can only give up on it once the grace is over.
void interrupted_and_stuck() {
  note_interrupt(SIGTERM, "SIGTERM");
  blocks_forever();
}

TEST(RunnerInterruptGraceDeathTest, ATestThatDoesNotReturnAfterTheInterruptIsCancelledAfterTheGrace) {
  const TestCase table[] = {{"a_stuck", interrupted_and_stuck}, {"b_never_starts", passes}};
  RunnerOptions options = with_threads(1);
  // Kept short for the test's sake. The message expected below repeats the number.
  options.kill_grace = 100ms;
  // The stuck test cannot be ended from within, so the session ends the whole process, and that
  // has to happen in a child. Both reports go to std::cerr because EXPECT_EXIT matches only the
  // child's error stream. 143 is 128 plus SIGTERM, 15.
  EXPECT_EXIT(run_session(table, options, std::cerr, std::cerr), testing::ExitedWithCode(143),
              "test a_stuck had not returned 100 ms after the interrupt and was abandoned\n"
              "test a_stuck \\.\\.\\. cancelled .*"
              "result: 0 passed, 0 failed, 1 cancelled, 1 not run\ninterrupted by SIGTERM");
}

// Test functions in a table take no arguments, so the death test below passes them the home, the
// pid file and the signal through these variables.
std::filesystem::path interrupted_home;
std::filesystem::path interrupted_pid_file;
int interrupting_signal = SIGINT;

// The order counts: the home is registered and the child running before the signal is sent, so
// that there is something to remove and to kill.
void interrupts_itself() {
  std::filesystem::create_directories(interrupted_home / "inside");
  TestContext::current()->register_home(interrupted_home);
  Child child = Command("sleep").arg("100").spawn();
  // The temporary stream is closed at the end of this statement, so the pid is in the file before
  // the signal can end the process.
  std::ofstream(interrupted_pid_file) << child.pid();
  ::kill(getpid(), interrupting_signal);
  // Keeps the test unfinished, with its child alive, while the runner handles the signal.
  child.wait();
}

// The file begins with pid, name and state, such as "4242 (sleep) Z". A file that cannot be read
// means the process no longer exists, and Z is one that is dead but not yet reaped. The name must
// hold no space, or the state would be read from the wrong word.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  return !(stat >> pid_field >> comm >> state) || state == "Z";
}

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
  // std::exit turns a returned status into the exit code. A process that simply died of the signal
  // would not match ExitedWithCode, so the runner has to catch it and leave in order.
  EXPECT_EXIT(std::exit(run_tests(table, 1, argv)), testing::ExitedWithCode(128 + GetParam()),
              "interrupted: killing the tests' processes and removing their homes\n");

  EXPECT_FALSE(std::filesystem::exists(interrupted_home));
  // Stays 0 when the file is missing or holds no number.
  pid_t child = 0;
  std::ifstream(interrupted_pid_file) >> child;
  // Without this check a pid of 0 would pass for a dead child, since /proc has no entry for it.
  ASSERT_GT(child, 0);
  // The orphaned child is reaped by init at its own pace; it only has to be dead.
  for (int i = 0; i < 50 && !process_gone(child); ++i) std::this_thread::sleep_for(100ms);
  // The loop gives up after 50 waits of 100 ms, about five seconds, so the state is looked at once
  // more here.
  EXPECT_TRUE(process_gone(child));
  std::filesystem::remove_all(base);
}

// Expects the statuses 129, 130 and 143. The abbreviations HUP, INT and TERM become the ends of
// the test names.
INSTANTIATE_TEST_SUITE_P(Signals, RunnerInterruptDeathTest, testing::Values(SIGHUP, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
}  // namespace kivtest
