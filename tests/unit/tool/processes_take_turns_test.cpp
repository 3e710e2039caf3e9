// Several kiv processes at once on one perch, on every platform: pollers
// take turns through the perch's lock, so no message is printed twice and
// none is lost, and concurrent senders each keep their order.
#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "message_spool.h"
#include "perch_under_test.h"
#include "perch_paths.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

// Generous: it only keeps a broken kiv from hanging the run.
constexpr auto kCallBound = 60s;

// Runs `calls` at once, one thread each. A call that cannot be made (a
// failed start, say) throws on its thread: kept and reported as a failure
// here, rather than ending the test binary.
std::vector<CallResult> call_all_at_once(const std::vector<KivCall>& calls) {
  CallsAtOnce ran = call_kiv_at_once(calls, kCallBound);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(ran.errors[i], "") << "call " << i << " could not be made";
  return std::move(ran.results);
}

TEST(ProcessesTakeTurns, ConcurrentPollersPrintEachMessageExactlyOnce) {
  KivFixture kiv;
  kiv.write_perch("bob", "bob", KivFixture::own_pid());
  const KivCall poll{{"poll", "bob"}, kiv.data(), std::nullopt, std::nullopt, ""};
  std::vector<CallResult> results;
  std::thread pollers([&] { results = call_all_at_once({poll, poll, poll, poll}); });
  constexpr int kMessages = 200;
  for (int i = 0; i < kMessages; ++i)
    spool_to(top_level_perch(kiv.data(), "bob"), "alice", "message " + std::to_string(i), false);
  const auto inbox = kiv.kivery() / "bob" / "inbox";
  for (int i = 0; i < 3000 && !entries(inbox).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kiv.run({"stop", "bob"}).status, 0);  // a stopped perch's pollers end
  pollers.join();

  std::map<std::string, int> printed;
  for (const CallResult& result : results) {
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const PolledMessage& message : parse_poll_output(result.out)) ++printed[message.body];
  }
  EXPECT_EQ(printed.size(), std::size_t{kMessages});
  for (const auto& [body, times] : printed) EXPECT_EQ(times, 1) << body;
  EXPECT_TRUE(entries(inbox).empty());
}

TEST(ProcessesTakeTurns, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
  KivFixture kiv;
  kiv.write_perch("bob", "bob", KivFixture::own_pid());
  constexpr int kPerSender = 10;  // each a process start, slow under wine
  const std::vector<std::string> senders{"s1", "s2", "s3"};
  std::vector<std::thread> threads;
  std::vector<std::vector<CallResult>> results(senders.size());
  // As in call_all_at_once, a call that cannot be made is kept and reported.
  std::vector<std::string> errors(senders.size());
  for (std::size_t s = 0; s < senders.size(); ++s)
    threads.emplace_back([&, s] {
      try {
        for (int i = 0; i < kPerSender; ++i)
          results[s].push_back(call_kiv({{"deliver", "bob", senders[s]}, kiv.data(), std::nullopt, std::nullopt,
                                         senders[s] + " " + std::to_string(i)},
                                        kCallBound));
      } catch (const std::exception& error) {
        errors[s] = error.what();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t s = 0; s < senders.size(); ++s)
    EXPECT_EQ(errors[s], "") << senders[s] << "'s call " << results[s].size() << " could not be made";
  for (const auto& sent : results)
    for (const CallResult& result : sent) EXPECT_EQ(result.err, "SENT:bob\n");

  const CallResult poll = call_kiv({{"poll", "bob", "--once"}, kiv.data(), std::nullopt, std::nullopt, ""}, kCallBound);
  std::map<std::string, int> next;
  for (const PolledMessage& message : parse_poll_output(poll.out)) {
    EXPECT_EQ(message.body, message.sender + " " + std::to_string(next[message.sender]));
    ++next[message.sender];
  }
  for (const std::string& sender : senders) EXPECT_EQ(next[sender], kPerSender) << sender;
}

}  // namespace
}  // namespace kiv::testing
