/*
 * Runs small real programs to check how children are started, fed, read, waited for and killed.
 * The Command tests mostly go through run(), which returns the collected output and status, while
 * the Child tests spawn a process and handle its pipes, waits and release themselves. Scripts are
 * started through sh(). All tests share one process-wide setting, SIGPIPE ignored, which is in
 * place before the first of them runs; the write to an exited child depends on it.
 */
#include "process/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "shell_command.h"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

// The suite ignores SIGPIPE; these tests run under the same disposition.
class IgnoreSigpipe : public testing::Environment {
 public:
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};
// Registered during static initialisation, so it exists before the tests are run. Googletest takes
// ownership of the object and deletes it.
const auto* const kIgnoreSigpipe = testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

// A zombie counts as gone: whoever adopted it may reap it late.
bool process_exists(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, command, state;
  // The first three fields are the pid, the command in parentheses and the state. Splitting at
  // blanks suits the sh and sleep processes looked up here, whose names hold none. With no such
  // file the reads fail and the process counts as gone.
  return stat >> pid_field >> command >> state && state != "Z";
}

TEST(Command, EnvironmentChangesApplyInOrderOverTheInheritedOne) {
  ::setenv("KIVTEST_INHERITED", "kept", 1);
  ::setenv("KIVTEST_REMOVED", "gone", 1);
  // `${KIVTEST_REMOVED-unset}` prints "unset" only for a variable that does not exist, so one that
  // was merely emptied would show. KIVTEST_TWICE is set, removed and set again; only applying the
  // changes in order leaves "last".
  const Output out = sh("echo \"$HOME|$KIVTEST_INHERITED|${KIVTEST_REMOVED-unset}|$KIVTEST_TWICE\"")
                         .env("HOME", "/tmp/home one")
                         .env_remove("KIVTEST_REMOVED")
                         .env("KIVTEST_TWICE", "first")
                         .env_remove("KIVTEST_TWICE")
                         .env("KIVTEST_TWICE", "last")
                         .run();
  EXPECT_EQ(out.out, "/tmp/home one|kept|unset|last\n");
}

TEST(Command, StandardInputIsExactlyTheGivenBytesThenEndOfInput) {
  EXPECT_EQ(Command("/bin/cat").run().out, "");
  EXPECT_EQ(Command("/bin/cat").input("").run().out, "");
  EXPECT_EQ(Command("/bin/cat").input("hello world\n").run().out, "hello world\n");
}

TEST(Command, DrainsBothLargeOutputsWithoutStalling) {
  // Each output is far larger than a pipe holds, so both must be read side by side. Reading either
  // one to its end first would leave the child blocked on the other.
  const Output out = sh("head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 3").run();
  EXPECT_EQ(out.out.size(), 1000000u);
  EXPECT_EQ(out.err.size(), 1000000u);
  EXPECT_EQ(out.status.code(), 3);
}

TEST(Command, AChildThatDoesNotReadItsInputDoesNotStopTheRun) {
  // 4 << 20 is 4194304 bytes, more than the pipe takes, so the writer is still busy when the child
  // exits. The broken pipe it meets must not turn the run into a failure.
  const Output out = Command("/bin/true").input(std::string(4 << 20, 'x')).run();
  EXPECT_TRUE(out.status.success());
}

TEST(Command, StartFailureIsAnError) {
  try {
    // The failed exec must come back to the caller as an exception with its errno, not as the exit
    // status of a child.
    Command("/nonexistent/kiv").run();
    FAIL() << "expected a start error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(describe_error(error), "No such file or directory (errno 2)");
  }
}

TEST(Command, ChildrenGetSigpipeAndSignalMaskAtDefaults) {
  const Output out = Command("/bin/grep").arg("-E").arg("^Sig(Ign|Blk)").arg("/proc/self/status").run();
  std::istringstream lines(out.out);
  std::string name;
  unsigned long long mask = ~0ull;
  while (lines >> name >> std::hex >> mask) {
    // Signal n is bit n - 1 of the mask: SIGPIPE is 13, so the bit is 0x1000. The suite ignores
    // SIGPIPE and an ignored signal stays ignored across exec, so the child has to be reset
    // explicitly.
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << name;
    if (name == "SigBlk:") {
      EXPECT_EQ(mask, 0u);
    }
  }
}

TEST(Child, WritingToAnExitedChildReportsAnErrorInsteadOfKillingTheSuite) {
  Child child = Command("/bin/true").spawn();
  auto in = child.take_stdin();
  ASSERT_TRUE(in);
  // Waiting first makes sure that the reading end is closed; a write before the exit could simply
  // land in the pipe's buffer and succeed.
  child.wait();
  EXPECT_EQ(::write(in->get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(Child, PipesAreCloseOnExecSoOtherChildrenNeverHoldThem) {
  Child cat = Command("/bin/cat").spawn();
  // Started while cat's input pipe is open in the suite: must not inherit it.
  Child bystander = Command("/bin/sleep").arg("5").stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).spawn();
  // A bystander holding a copy of cat's input pipe would keep it open for 5 s, past the 2 s bound,
  // and cat would be killed as timed out.
  const Child::Collected collected = cat.wait_with_output(milliseconds(2000));
  EXPECT_FALSE(collected.timed_out) << "cat never saw end of input";
}

TEST(Child, StatusQueriesKillAndWait) {
  Child child = Command("/bin/sleep").arg("30").spawn();
  EXPECT_FALSE(child.try_wait().has_value());
  child.kill();
  const ExitStatus status = child.wait();
  EXPECT_EQ(status.code_or_minus_one(), -1);
  EXPECT_EQ(status.describe(), "signal: 9 (SIGKILL)");
  // A process can be reaped only once, so after wait() this answer has to come from the status the
  // Child kept.
  EXPECT_EQ(child.try_wait()->signal(), SIGKILL);
}

TEST(Child, BoundedWaitKillsAChildThatNeverEnds) {
  // `exec` puts sleep in the shell's place, so the kill hits the process that holds the pipe. What
  // was printed before it must still be returned.
  Child child = sh("echo partial; exec sleep 30").spawn();
  const Child::Collected collected = child.wait_with_output(milliseconds(300));
  EXPECT_TRUE(collected.timed_out);
  EXPECT_EQ(collected.output.out, "partial\n");
  EXPECT_EQ(collected.output.status.signal(), SIGKILL);
}

TEST(Child, ReleasingAChildKillsItsWholeProcessGroup) {
  pid_t leader = 0, grandchild = 0;
  {
    // The shell prints the pid of its background sleep, then waits, so both processes are alive
    // when the Child goes out of scope.
    Child child = sh("sleep 30 & echo $!; wait").spawn();
    leader = child.pid();
    auto out = child.take_stdout();
    char buffer[32] = {};
    // Blocks until the pid has been printed. One byte of the zeroed buffer is left unread, so the
    // text is always terminated for stol.
    ASSERT_GT(::read(out->get(), buffer, sizeof buffer - 1), 0);
    grandchild = static_cast<pid_t>(std::stol(buffer));
  }
  EXPECT_FALSE(process_exists(leader));
  // The suite is not the grandchild's parent and cannot wait for it, so its end is polled for up
  // to 200 times 10 ms, 2 s. The leader is checked once, as it must be gone when the block ends.
  for (int i = 0; i < 200 && process_exists(grandchild); ++i) ::usleep(10000);
  EXPECT_FALSE(process_exists(grandchild)) << "a process the child started outlived it";
}

}  // namespace
}  // namespace kivtest
