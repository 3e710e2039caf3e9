// The poller as a separate process: waking, deferred messages, stop, many
// concurrent senders, and a kill in the middle of a hand-over.
#include <gtest/gtest.h>


#include <map>
#include <set>
#include <thread>

#include "kiv_call.h"
#include "message_spool.h"
#include "perch_under_test.h"
#include "perch_paths.h"
#include "pipe_ends.h"
#include "poll_output.h"
#include "temp_dir.h"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::CallResult;
using testing::Pipe;
using testing::read_until_eof;
using testing::StartedKiv;
using testing::KivStream;

// Generous bounds: they only keep a broken poller from hanging the run.
constexpr auto kEndBound = 20s;

// A kiv call run to its end, with `input` on standard input.
CallResult run_kiv(std::vector<std::string> args, const std::filesystem::path& data, std::string input = {}) {
  return testing::call_kiv({.args = std::move(args), .data = data, .input = std::move(input)}, kEndBound);
}

class PollerProcess : public ::testing::Test {
 protected:
  // These tests are about concurrency, not durability: a memory file system
  // keeps fsync from dominating thousands of sends on a busy disk.
  static std::filesystem::path scratch_base() {
    std::error_code ignored;
    return std::filesystem::is_directory("/dev/shm", ignored) ? std::filesystem::path("/dev/shm")
                                                               : std::filesystem::temp_directory_path();
  }

  // Starts `kiv poll args...` with standard output on `out`.
  std::unique_ptr<StartedKiv> start_poller(const std::vector<std::string>& args) {
    std::vector<std::string> full{"poll"};
    full.insert(full.end(), args.begin(), args.end());
    auto poller = std::make_unique<StartedKiv>(testing::KivCall{.args = full,
                                                                .data = data,
                                                                .in = KivStream::null(),
                                                                .out = KivStream::descriptor(out.write_end.get()),
                                                                .err = KivStream::null()});
    out.write_end = UniqueFd();  // only the poller writes now, so its exit means end of file
    return poller;
  }

  void wait_for_ready(std::string_view id) const {
    for (int i = 0; i < 500 && !std::filesystem::exists(top_level_perch(data, id).dir / kReadyFile); ++i)
      std::this_thread::sleep_for(10ms);
  }

  // Output so far, without blocking.
  std::string output_now() const { return read_until_eof(out.read_end.get(), 0ms); }

  testing::TempDir home{scratch_base()};
  std::filesystem::path data = home.path() / ".yrt";
  Pipe out;
};

TEST_F(PollerProcess, DeferredMessagesWaitForTheNextNormalOne) {
  ASSERT_EQ(run_kiv({"setup", "parent"}, data).status, 0);
  ASSERT_EQ(run_kiv({"send", "parent", "notifier", "--deferred"}, data, "pending at start\n").status, 0);
  auto poller = start_poller({"parent", "--once"});
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(run_kiv({"send", "parent", "notifier", "--deferred"}, data, "DEFERRED_NOTICE\n").status, 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(poller->running());
  EXPECT_EQ(output_now(), "");

  ASSERT_EQ(run_kiv({"send", "parent", "notifier"}, data, "REAL_MESSAGE\n").status, 0);
  bool ended = false;
  const std::string output = read_until_eof(out.read_end.get(), kEndBound, &ended);
  ASSERT_TRUE(ended) << "poller did not end after a normal send; output: " << output;
  EXPECT_EQ(poller->finish(kEndBound), 0);
  const auto messages = parse_poll_output(output);
  ASSERT_EQ(messages.size(), 3u) << output;
  EXPECT_EQ(messages[0].body, "pending at start\n");
  EXPECT_EQ(messages[1].body, "DEFERRED_NOTICE\n");
  EXPECT_EQ(messages[2].body, "REAL_MESSAGE\n");
  EXPECT_TRUE(messages[0].deferred && messages[1].deferred && !messages[2].deferred);
}

TEST_F(PollerProcess, StopEndsAWaitingPollerAndKeepsItsMessages) {
  auto poller = start_poller({"idle", "--setup"});
  wait_for_ready("idle");
  ASSERT_EQ(run_kiv({"send", "idle", "x", "--deferred"}, data, "later").status, 0);
  ASSERT_EQ(run_kiv({"stop", "idle"}, data).status, 0);
  bool ended = false;
  read_until_eof(out.read_end.get(), kEndBound, &ended);
  ASSERT_TRUE(ended) << "stop did not end the poller";
  EXPECT_EQ(poller->finish(kEndBound), 0);
  EXPECT_EQ(testing::pending_messages(top_level_perch(data, "idle")).size(), 1u);
}

// 4 senders x 500 messages (50 in sanitizer builds) while one poller
// drains: each message is handed over exactly once and each sender's
// messages keep their order.
TEST_F(PollerProcess, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = KIV_STRESS_PER_SENDER;
  auto poller = start_poller({"stress", "--setup"});
  wait_for_ready("stress");
  std::string output;
  std::thread reader([&] { output = read_until_eof(out.read_end.get(), 600s); });

  std::vector<std::thread> senders;
  std::atomic<int> failed_sends{0};
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      const std::string sender = "sender" + std::to_string(s);
      for (int i = 0; i < kPerSender; ++i)
        if (run_kiv({"send", "stress", sender}, data, std::to_string(i) + "\n").status != 0) ++failed_sends;
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(failed_sends.load(), 0);

  const PerchPaths perch = top_level_perch(data, "stress");
  for (int i = 0; i < 2000 && !testing::pending_messages(perch).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(run_kiv({"stop", "stress"}, data).status, 0);
  reader.join();
  EXPECT_EQ(poller->finish(kEndBound), 0);

  std::size_t consumed = 0;
  const auto messages = parse_poll_output(output, &consumed);
  EXPECT_EQ(consumed, output.size()) << "unparsable output after " << consumed << " bytes";
  EXPECT_EQ(messages.size(), std::size_t{kSenders * kPerSender});
  std::map<std::string, int> next;
  for (const auto& message : messages) {
    const int number = std::stoi(message.body);
    ASSERT_EQ(number, next[message.sender]) << message.sender << " out of order or duplicated";
    ++next[message.sender];
  }
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next["sender" + std::to_string(s)], kPerSender);
}

// A poller blocked on a full pipe is killed mid hand-over: every message it
// did not print completely is still in the inbox.
TEST_F(PollerProcess, KilledPollerLeavesEveryUnprintedMessage) {
  constexpr int kMessages = 200;
  ASSERT_EQ(run_kiv({"setup", "victim"}, data).status, 0);
  const PerchPaths perch = top_level_perch(data, "victim");
  for (int i = 0; i < kMessages; ++i)
    testing::spool_to(perch, "s", std::to_string(i) + "\n" + std::string(2000, 'x'), false);

  auto poller = start_poller({"victim", "--once"});
  // 400 KB against a 64 KB pipe: the poller stalls part-way.
  std::size_t left = kMessages;
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = testing::pending_messages(perch).size();
    if (now < kMessages && now == left) break;
    left = now;
  }
  poller->kill();
  EXPECT_EQ(poller->finish(kEndBound), -1);
  const std::string output = read_until_eof(out.read_end.get(), kEndBound);

  std::set<int> printed;
  for (const auto& message : parse_poll_output(output)) printed.insert(std::stoi(message.body));
  std::set<int> spooled;
  const auto inbox = Inbox::open(require_perch_dir(perch));
  for (const auto& name : inbox->scan().messages) spooled.insert(std::stoi(inbox->read(name).message->body));
  ASSERT_FALSE(printed.empty());
  ASSERT_FALSE(spooled.empty());
  for (int i = 0; i < kMessages; ++i) EXPECT_TRUE(printed.count(i) || spooled.count(i)) << "message " << i << " lost";
}

}  // namespace
}  // namespace kiv
