// A poller while it runs, as a separate process on every platform: what
// looks at its perch (list) answers at once and sees it live by its lock
// alone, and the poller ends when the reader of its output has gone.
#include <gtest/gtest.h>

#include <thread>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "poll_output.h"
#include "tool_under_test.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

class RunningPoller : public KivFixture, public ::testing::Test {
 protected:
  // The perch's record names no running process: only the poller's lock
  // makes it live.
  RunningPoller() { write_perch("bob", "bob", kGonePid); }

  // `poll bob`, its output kept in a file or `held` in a pipe nobody reads.
  KivCall poller_call(KivStream out = KivStream::file()) const {
    KivCall call{{"poll", "bob"}, data()};
    call.in = KivStream::null();
    call.out = out;
    call.err = KivStream::file();
    return call;
  }

  // `list`, each call bounded: a list that waits on the poller's lock
  // never answers.
  CallResult list_bounded() const { return call_kiv({{"list"}, data(), std::nullopt, std::nullopt, ""}, 10s); }

  // Until list sees the poller (or a list call hangs): the last answer.
  CallResult list_until_active() const {
    CallResult listed;
    for (int i = 0; i < 200; ++i) {
      listed = list_bounded();
      if (!listed.ended || has(listed.err, "ACTIVE:bob")) break;
      std::this_thread::sleep_for(50ms);
    }
    return listed;
  }
};

TEST_F(RunningPoller, ListAnswersAtOnceAndSeesItLiveByItsLock) {
  StartedKiv poller(poller_call());
  const auto start = std::chrono::steady_clock::now();
  const CallResult listed = list_until_active();
  ASSERT_TRUE(listed.ended) << "list still waited after 10 s while the poller held the perch";
  EXPECT_TRUE(has(listed.err, "ACTIVE:bob")) << listed.err;
  const CallResult again = list_bounded();
  EXPECT_TRUE(again.ended);
  EXPECT_TRUE(has(again.err, "ACTIVE:bob")) << again.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  poller.kill();
}

TEST_F(RunningPoller, EndsWhenTheReaderOfItsOutputHasGone) {
  StartedKiv poller(poller_call(KivStream::held()));
  ASSERT_TRUE(has(list_until_active().err, "ACTIVE:bob"));
  poller.close_stdout();  // nobody reads what it would print
  const std::optional<int> ended = poller.finish(10s);
  EXPECT_TRUE(ended.has_value()) << "the poller still waits 10 s after its reader went; " << poller.transcript();
  // Nothing was handed over, nothing is lost: the perch stays set up.
  EXPECT_TRUE(std::filesystem::exists(kivery() / "bob" / "ready"));
}

// Pollers of one perch share it: a second one waits for messages beside
// the first, never for the first to end.
TEST_F(RunningPoller, ASecondPollerOfThePerchRunsBesideTheFirst) {
  StartedKiv first(poller_call());
  ASSERT_TRUE(has(list_until_active().err, "ACTIVE:bob"));
  StartedKiv second(poller_call());
  // Longer than a wait goes before it says what it waits for.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(call_kiv({{"deliver", "bob", "alice"}, data(), std::nullopt, std::nullopt, "once"}, 20s).err, "SENT:bob\n");
  for (int i = 0; i < 1000 && !entries(kivery() / "bob" / "inbox").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run({"stop", "bob"}).status, 0);
  std::size_t printed = 0;
  for (StartedKiv* poller : {&first, &second}) {
    EXPECT_EQ(poller->finish(20s), 0) << poller->transcript();
    EXPECT_FALSE(has(poller->err(), "waiting for")) << poller->transcript();
    printed += parse_poll_output(poller->out()).size();
  }
  EXPECT_EQ(printed, 1u);
}

}  // namespace
}  // namespace kiv::testing
