// A poller while it runs, as a separate process on every platform: what
// looks at its perch (list) answers at once and sees it live by its lock
// alone, and the poller ends when the reader of its output has gone.
#include <gtest/gtest.h>

#include <thread>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "poll_output.h"
#include "process/subprocess.h"
#include "tool_under_test.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

class RunningPoller : public KivFixture, public ::testing::Test {
 protected:
  // The perch's record names no running process: only the poller's lock
  // makes it live.
  RunningPoller() { write_perch("bob", "bob", kGonePid); }

  kivtest::Child start_poller(kivtest::Stdio err = kivtest::Stdio::Null) const {
    const std::u8string home = data().u8string();
    return kivtest::Command(tool_path())
        .arg("poll")
        .arg("bob")
        .env("YRT_HOME", std::string(home.begin(), home.end()))
        .env_remove("KIV_SESSION_ID")
        .env_remove("KIV_PARENT_ID")
        .stdin_mode(kivtest::Stdio::Null)
        .stderr_mode(err)
        .spawn();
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
  kivtest::Child poller = start_poller();
  const auto start = std::chrono::steady_clock::now();
  const CallResult listed = list_until_active();
  ASSERT_TRUE(listed.ended) << "list still waited after 10 s while the poller held the perch";
  EXPECT_TRUE(has(listed.err, "ACTIVE:bob")) << listed.err;
  const CallResult again = list_bounded();
  EXPECT_TRUE(again.ended);
  EXPECT_TRUE(has(again.err, "ACTIVE:bob")) << again.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  poller.kill();
  poller.wait();
}

TEST_F(RunningPoller, EndsWhenTheReaderOfItsOutputHasGone) {
  kivtest::Child poller = start_poller();
  ASSERT_TRUE(has(list_until_active().err, "ACTIVE:bob"));
  poller.take_stdout()->reset();  // nobody reads what it would print
  std::optional<kivtest::ExitStatus> ended;
  for (int i = 0; i < 1000 && !(ended = poller.try_wait()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended.has_value()) << "the poller still waits 10 s after its reader went";
  if (!ended) poller.kill();
  // Nothing was handed over, nothing is lost: the perch stays set up.
  EXPECT_TRUE(std::filesystem::exists(kivery() / "bob" / "ready"));
}

// Pollers of one perch share it: a second one waits for messages beside
// the first, never for the first to end.
TEST_F(RunningPoller, ASecondPollerOfThePerchRunsBesideTheFirst) {
  kivtest::Child first = start_poller(kivtest::Stdio::Pipe);
  ASSERT_TRUE(has(list_until_active().err, "ACTIVE:bob"));
  kivtest::Child second = start_poller(kivtest::Stdio::Pipe);
  // Longer than a wait goes before it says what it waits for.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(call_kiv({{"deliver", "bob", "alice"}, data(), std::nullopt, std::nullopt, "once"}, 20s).err, "SENT:bob\n");
  for (int i = 0; i < 1000 && !entries(kivery() / "bob" / "inbox").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run({"stop", "bob"}).status, 0);
  std::size_t printed = 0;
  for (kivtest::Child* poller : {&first, &second}) {
    const kivtest::Child::Collected ended = poller->wait_with_output(20s);
    EXPECT_FALSE(ended.timed_out);
    EXPECT_EQ(ended.output.status.code(), 0) << ended.output.err;
    EXPECT_FALSE(has(ended.output.err, "waiting for")) << ended.output.err;
    printed += parse_poll_output(ended.output.out).size();
  }
  EXPECT_EQ(printed, 1u);
}

}  // namespace
}  // namespace kiv::testing
