// Hang-proofing and cleanup: whatever the tool does, the suite ends, kills
// every process its tests started and leaves no temporary directory behind.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "runner.h"
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Process ids that the stand-in recorded in a file of its own.
class PidFile {
 public:
  PidFile() : dir_(make_temp_dir("kiv_selftest_pids")) {}
  ~PidFile() { fs::remove_all(dir_); }
  std::pair<std::string, std::string> env() const { return {"FAULTY_KIV_PIDS", path()}; }
  std::string path() const { return dir_ + "/pids"; }
  std::vector<pid_t> pids() const {
    std::ifstream in(path());
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

 private:
  std::string dir_;
};

// A zombie counts as gone: it has ended, whoever adopted it reaps it late.
bool is_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field, command, state;
  return stat >> field >> command >> state && state != "Z";
}

void expect_all_ended(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    for (int i = 0; i < 100 && is_running(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(is_running(pid)) << "process " << pid << " outlived the suite";
  }
}

TEST(HangProofing, TimeoutEndsATestWhoseToolNeverExits) {
  const PidFile pids;
  const SuiteRun run = run_suite(FAULTY_SUITE, "hang_setup", "native_setup", {{"--timeout", "1"}, {pids.env()}});
  EXPECT_EQ(run.exit_code, 1) << run.report;
  EXPECT_EQ(extract_failure_message(run.report, "native_setup"),
            std::string("timed out after 1 s; still running: ") + FAULTY_KIV + " setup testid");
  EXPECT_FALSE(run.left_temporary_files);
  ASSERT_EQ(pids.pids().size(), 2u);
  expect_all_ended(pids.pids());
}

TEST(Cleanup, WhatAToolForksEndsWithItsTest) {
  const PidFile pids;
  const SuiteRun run = run_suite(FAULTY_SUITE, "fork_daemon", "native_setup", {{}, {pids.env()}});
  EXPECT_EQ(run.exit_code, 0) << run.report;
  EXPECT_FALSE(run.left_temporary_files);
  ASSERT_EQ(pids.pids().size(), 1u);
  expect_all_ended(pids.pids());
}

class Interrupt : public testing::TestWithParam<int> {};

TEST_P(Interrupt, KillsChildrenAndRemovesHomesBeforeExiting) {
  const PidFile pids;
  const std::string tmp = make_temp_dir("kiv_selftest");
  Child suite = suite_command(FAULTY_SUITE, "hang_setup", "native_setup", tmp, {{}, {pids.env()}})
                    .stdout_mode(Stdio::Null)
                    .stderr_mode(Stdio::Null)
                    .spawn();
  // Wait until the hung tool is running: both ids recorded.
  for (int i = 0; i < 500 && pids.pids().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pids.pids().size(), 2u) << "the stand-in never started";

  ASSERT_EQ(::kill(suite.pid(), GetParam()), 0);
  const ExitStatus status = suite.wait();
  EXPECT_EQ(status.code(), 128 + GetParam()) << status.describe();
  EXPECT_TRUE(fs::is_empty(tmp)) << "the interrupted suite left its homes behind";
  fs::remove_all(tmp);
  expect_all_ended(pids.pids());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
}  // namespace kivtest::selftest
