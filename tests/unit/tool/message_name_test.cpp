#include "message_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace kiv {
namespace {

TEST(MessageName, FixedWidthFieldsSortInArrivalOrder) {
  // Later times sort later however many digits they have; within one
  // nanosecond, pid and sequence break the tie.
  const std::vector<std::string> in_order{
      message_name(999, 7, 0, false),       message_name(1000, 7, 0, true),
      message_name(1000, 7, 1, false),      message_name(1000, 12, 0, false),
      message_name(1765000000000000000, 1, 0, false),
  };
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
  EXPECT_EQ(in_order[0], "00000000000000000999-0000000007-000000.n.msg");
}

TEST(MessageName, CarriesTheDeferredFlag) {
  EXPECT_TRUE(is_deferred_message_name(message_name(1, 1, 1, true)));
  EXPECT_FALSE(is_deferred_message_name(message_name(1, 1, 1, false)));
  for (const char* other : {".msg", ".n.msg", "x.txt", ".00001-1-1.n.msg.12.3.tmp", ""}) {
    EXPECT_FALSE(is_message_name(other)) << other;
  }
  EXPECT_TRUE(is_message_name(new_message_name(false)));
}

TEST(MessageName, ConcurrentNamesAreUniqueAndIncreasePerThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (auto& own : names) {
    threads.emplace_back([&own] {
      for (int i = 0; i < kPerThread; ++i) own.push_back(new_message_name(i % 3 == 0));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& own : names) {
    EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
    all.insert(own.begin(), own.end());
  }
  EXPECT_EQ(all.size(), std::size_t{kThreads * kPerThread});
}

}  // namespace
}  // namespace kiv
