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
  EXPECT_TRUE(is_message_name(new_message_name(clock_message_number(), false)));
}

// The first field is read back as the delivery number, also from the names
// of earlier versions (the clock in nanoseconds), and a field too large to
// be a number is none.
TEST(MessageName, DeliveryNumberIsReadBack) {
  EXPECT_EQ(message_number(message_name(42, 7, 3, true)), 42u);
  EXPECT_EQ(message_number("01765000000000000000-0000004242-000017.n.msg"), 1765000000000000000u);
  EXPECT_EQ(message_number("99999999999999999999-0000000001-000000.n.msg"), std::nullopt);
  EXPECT_EQ(message_number("notes.txt"), std::nullopt);
}

TEST(MessageName, ConcurrentNamesAreUniqueAndIncreasePerThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (auto& own : names) {
    threads.emplace_back([&own] {
      // One delivery number for all: pid and sequence alone keep names apart.
      for (int i = 0; i < kPerThread; ++i) own.push_back(new_message_name(1000, i % 3 == 0));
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
