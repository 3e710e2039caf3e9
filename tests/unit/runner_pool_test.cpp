// The test pool: its events, slow tests, long waits, timeouts and abandoned tests.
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

#include "report/events.h"
#include "report/failure_block.h"
#include "report/report_text.h"
#include "runner/case_pool.h"
#include "text_pattern.h"

#include "runner_fixture.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

// ---- Events ----

// Renders every event but the ticks as a line, to see their order.
class Recorder : public Reporter {
 public:
  // Filled only through add(), so its order is the order in which the events arrived; ticks are
  // counted apart because how many come depends on timing.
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
    // An outcome that neither passed nor failed is written as cancelled, which is how the test
    // running at an interrupt ends: "finished b_interrupted cancelled".
    add("finished " + outcome.name + (outcome.passed ? " ok" : outcome.failed() ? " FAILED" : " cancelled"));
  }
  void run_interrupted(const char* signal_name) override { add(std::string("interrupted ") + signal_name); }
  void tick(RunnerClock::time_point) override { ++ticks; }
  int ticks = 0;

 private:
  void add(std::string line) { lines.push_back(std::move(line)); }
};

void sleeps_300ms() { std::this_thread::sleep_for(300ms); }

// The pool prints nothing: every happening reaches the reporters as an
// event, in the order it happened, each test's start before its end.
TEST(RunnerEvents, ThePoolEmitsEveryHappeningInOrder) {
  // The expected lines never interleave two tests, so this holds only while the pool runs one case
  // at a time, in table order, under settings that name no thread count.
  const TestCase table[] = {{"a_passes", passes},
                            {"b_slow", sleeps_300ms},
                            {"c_hangs", waits_on_sleep_child},
                            {"d_fails", fails_check}};
  Recorder recorder;
  PoolSettings settings;
  settings.timeout = 1s;
  // The limits sort the cases: a 300 ms sleep passes the 100 ms mark but not the 1 s timeout, so
  // b_slow is noted and still ends ok, while c_hangs meets both. The passing and the failing case
  // must end within 100 ms, or an extra slow line would break the comparison.
  settings.slow_after = 100ms;
  PoolResult result = run_test_pool(table, settings, recorder);
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"started a_passes", "finished a_passes ok", "started b_slow",
                                                      "slow b_slow 100 ms", "finished b_slow ok", "started c_hangs",
                                                      "slow c_hangs 100 ms",
                                                      "timed out c_hangs: timed out after 1 s; still running: sleep 100",
                                                      "finished c_hangs FAILED", "started d_fails",
                                                      "finished d_fails FAILED"}));
  // The slow and the hanging case alone last about 1.3 s, room for some 26 ticks at 50 ms; asking
  // for five leaves slack for a loaded machine.
  EXPECT_GE(recorder.ticks, 5) << "a tick at least every 50 ms while tests run";
  EXPECT_EQ(result.interrupted_by, nullptr);
}

TEST(RunnerEvents, AnInterruptIsAnEventAndTheTestsAfterItNeverStart) {
  // The interrupt is state outside the pool's result, so it would reach later tests. Clearing it
  // in a destructor also covers the early return of a failed ASSERT.
  struct Reset {
    ~Reset() { clear_interrupt(); }
  } reset;
  const TestCase table[] = {{"a_passes", passes}, {"b_interrupted", interrupts_the_run}, {"c_never_starts", passes}};
  Recorder recorder;
  PoolResult result = run_test_pool(table, PoolSettings{}, recorder);
  EXPECT_EQ(recorder.lines, (std::vector<std::string>{"started a_passes", "finished a_passes ok", "started b_interrupted",
                                                      "interrupted SIGINT", "finished b_interrupted cancelled"}));
  EXPECT_STREQ(result.interrupted_by, "SIGINT");
  // The case that never started has no event but still has an outcome at its place in the table.
  // The size is asserted, not just expected, because index 2 is read next.
  ASSERT_EQ(result.outcomes.size(), 3u);
  EXPECT_EQ(result.outcomes[2].cancelled, Cancelled::BeforeStart);
}

// ---- Slow and hung tests ----

// A wait for a call with the bound a test gives it, and one without.
void waits_for_a_bounded_call() {
  // The call lasts 0.6 s, past the 100 ms after which a wait is noted and well inside the 2 s
  // bound, so the note names a kill that never happens.
  Child child = Command("/bin/sleep").arg("0.6").spawn();
  static_cast<void>(child.wait_with_output(2s));
}
void waits_for_a_call_to_complete() { static_cast<void>(Command("/bin/sleep").arg("0.6").run()); }

// Where no status line shows what runs, the call a test has waited long for
// is named once with what ends the wait; on a terminal the status line
// names it.
TEST(RunnerWatch, NamesTheCallATestHasWaitedLongFor) {
  struct Case {
    TestFn fn;
    // The note is wanted on stderr when stdout is a pipe, the status text on stdout when it is a
    // terminal; each must be absent in the other setting.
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
      // Wide enough for the whole wait text, which is searched for as one piece.
      options.terminal_width = 200;
      const SessionRun result = run(table, options);
      SCOPED_TRACE(c.note + (terminal ? " terminal" : " pipe") + "\n" + result.out);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, terminal ? "" : c.note);
      // Comparing with `terminal` checks both directions: the text is found on a terminal and
      // missing from a pipe.
      EXPECT_EQ(result.out.find(c.status) != std::string::npos, terminal);
    }
  }
}

void sleeps_briefly() { std::this_thread::sleep_for(300ms); }

TEST(RunnerWatch, NotesASlowTestOnceAndLetsItFinish) {
  const TestCase table[] = {{"slowpoke", sleeps_briefly}};
  RunnerOptions options = with_threads(1);
  options.slow_after = 50ms;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 0) << result.out;
  // The test runs six times as long as the threshold, and the whole of stderr is compared, so a
  // second note would fail here.
  EXPECT_EQ(result.err, "slow: test slowpoke has been running for over 50 ms\n");
}


TEST(RunnerWatch, TimeoutKillsTheChildrenAndNamesThem) {
  const TestCase table[] = {{"hangs", waits_on_sleep_child}, {"passes", passes}};
  // With two threads the passing case need not wait for the hanging one. The timeout is then
  // looked for twice: as the failure message on stdout and as a line of its own on stderr.
  RunnerOptions options = with_threads(2);
  options.timeout = 1s;
  SessionRun result = run(table, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(extract_failure_message(result.out, "hangs"), "timed out after 1 s; still running: sleep 100") << result.out;
  EXPECT_NE(result.out.find("result: 1 passed, 1 failed\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "test hangs timed out after 1 s; still running: sleep 100\n");
}


// The name ends in DeathTest so that googletest runs it before the ordinary suites, whose threads
// could disturb the process it starts.
TEST(RunnerWatchDeathTest, AbandonsATestThatIgnoresItsTimeoutAndRunsTheRest) {
  const TestCase table[] = {{"a_blocks", blocks_forever}, {"b_passes", passes}};
  // With a single thread, b_passes can run only if the pool stops waiting for the thread that
  // a_blocks holds.
  RunnerOptions options = with_threads(1);
  options.timeout = 1s;
  options.kill_grace = 100ms;
  // EXPECT_EXIT runs the session in a process of its own and matches that process's stderr only,
  // so both of the session's streams are std::cerr. The session must end the process itself with
  // code 1; returning from the call would fail the test.
  EXPECT_EXIT(run_session(table, options, std::cerr, std::cerr), testing::ExitedWithCode(1),
              "test a_blocks \\.\\.\\. FAILED.*test b_passes \\.\\.\\. ok.*"
              "timed out after 1 s; no child process was running \\(the test had not returned 100 ms later and was "
              "abandoned\\).*result: 1 passed, 1 failed");
}

}  // namespace
}  // namespace kivtest
