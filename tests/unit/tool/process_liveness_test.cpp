#include "process_liveness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(ProcessLiveness, OwnProcessRuns) { EXPECT_TRUE(process_runs(::getpid())); }

// Until waitpid the child is a zombie: the process table still lists it. A
// form that cannot tell a zombie counts it as running until it is reaped.
TEST(ProcessLiveness, ExitedChildDoesNotRun) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  if (process_runs_tells_zombies()) {
    for (int i = 0; i < 200 && process_runs(child); ++i) ::usleep(5000);
    EXPECT_FALSE(process_runs(child));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(process_runs(child));
}

}  // namespace
}  // namespace kiv
