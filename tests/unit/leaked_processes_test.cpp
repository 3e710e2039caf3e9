#include "process/leaked_processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "process/subprocess.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

bool running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, command, state;
  return stat >> pid_field >> command >> state && state != "Z";
}

// Starts `sleep 1000` with HOME=`home`, in a group of its own (as a Child
// is), and waits until it has exec'd so that its command line is final.
Child sleeper(const std::string& home) {
  Child child = Command("sleep").arg("1000").env("HOME", home).stdin_mode(Stdio::Null).spawn();
  for (int i = 0; i < 200; ++i) {
    std::ifstream cmdline("/proc/" + std::to_string(child.pid()) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first == "sleep") break;
    std::this_thread::sleep_for(5ms);
  }
  return child;
}

TEST(LeakedProcesses, FindsByTheExactHomeSkipsKilledGroupsAndKills) {
  if (!std::filesystem::exists("/proc/self/environ")) GTEST_SKIP() << "no process table to search here";
  const std::string home = "/tmp/kivtest-leak-home-" + std::to_string(::getpid());
  Child leaked = sleeper(home);
  Child in_killed_group = sleeper(home);
  Child other_home = sleeper(home + "2");  // a longer path is another home

  const std::vector<LeakedProcess> found = kill_processes_using_home(home, {in_killed_group.pid()});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, leaked.pid());
  EXPECT_EQ(found[0].command_line, "sleep 1000");
  EXPECT_EQ(describe(found[0]), "pid " + std::to_string(leaked.pid()) + ": sleep 1000");
  EXPECT_EQ(leaked.wait().signal(), SIGKILL);
  EXPECT_TRUE(running(in_killed_group.pid()));
  EXPECT_TRUE(running(other_home.pid()));
  EXPECT_TRUE(kill_processes_using_home(home + "-none", {}).empty());
}

// What is left in a group the test started, after its leader was reaped, is
// reached by its HOME and killed, but it never left the test: not a leak.
TEST(LeakedProcesses, MembersOfTheTestsOwnGroupsAreKilledWithoutAReport) {
  if (!std::filesystem::exists("/proc/self/environ")) GTEST_SKIP() << "no process table to search here";
  const std::string home = "/tmp/kivtest-own-group-home-" + std::to_string(::getpid());
  Child own = sleeper(home);
  Child leaked = sleeper(home);

  const std::vector<LeakedProcess> found = kill_processes_using_home(home, {}, {own.pid()});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, leaked.pid());
  EXPECT_EQ(own.wait().signal(), SIGKILL);
  EXPECT_EQ(leaked.wait().signal(), SIGKILL);
}

}  // namespace
}  // namespace kivtest
