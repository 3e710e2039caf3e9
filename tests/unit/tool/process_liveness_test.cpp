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

TEST(ProcessLiveness, ExitedChildDoesNotRunEvenBeforeItIsReaped) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Until waitpid the child is a zombie: /proc still lists it.
  for (int i = 0; i < 200 && process_runs(child); ++i) ::usleep(5000);
  EXPECT_FALSE(process_runs(child));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(process_runs(child));
}

}  // namespace
}  // namespace kiv
