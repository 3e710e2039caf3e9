#include "process_liveness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kiv_call.h"

namespace kiv {
namespace {

TEST(ProcessLiveness, OnlyPidsTheKernelCanHandOutToAHolderAreUsable) {
  for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{4294967295},
                                 largest_pid() + 1, std::int64_t{-4194304}}) {
    EXPECT_FALSE(pid_is_usable(pid)) << pid;
    EXPECT_FALSE(process_runs(pid)) << pid;
  }
  EXPECT_TRUE(pid_is_usable(2));
  EXPECT_TRUE(pid_is_usable(largest_pid()));
}

TEST(ProcessLiveness, OwnProcessRuns) { EXPECT_TRUE(process_runs(own_pid())); }

// Until it is waited for, an exited child is still known to the system (a
// zombie on POSIX, a process object whose handle is held on Windows). A
// form that cannot tell a zombie counts it as running until it is reaped.
TEST(ProcessLiveness, ExitedChildDoesNotRun) {
  using testing::KivStream;
  testing::StartedKiv child(
      {.args = {"--help"}, .in = KivStream::null(), .out = KivStream::null(), .err = KivStream::null()});
  if (process_runs_tells_zombies()) {
    for (int i = 0; i < 1000 && process_runs(child.pid()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(process_runs(child.pid()));
  }
  EXPECT_TRUE(child.finish(std::chrono::seconds(10)).has_value());
  EXPECT_FALSE(process_runs(child.pid()));
}

}  // namespace
}  // namespace kiv
