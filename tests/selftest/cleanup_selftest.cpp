// Hang-proofing and cleanup: whatever the tool does, the suite ends, kills
// every process its tests started and leaves no temporary directory behind.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "report/failure_block.h"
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
  const SuiteRun run = run_suite(kFaultySuite, "hang_setup", "native_setup", {{"--timeout", "1"}, {pids.env()}});
  EXPECT_EQ(run.exit_code, 1) << run.report;
  // Appended, not added up: GCC 12 warns falsely (-Warray-bounds) about
  // literal + string + literal when the literal's length crosses the short
  // string's capacity, which depends on where the tree is checked out.
  std::string expected = "timed out after 1 s; still running: ";
  expected += kFaultyKiv;
  expected += " setup testid";
  EXPECT_EQ(extract_failure_message(run.report, "native_setup"), expected);
  // The call it ended reads as every call the suite kills does.
  EXPECT_NE(run.report.find("  ended: signal: 9 (SIGKILL), killed by the suite after "), std::string::npos)
      << run.report;
  EXPECT_FALSE(run.left_temporary_files);
  ASSERT_EQ(pids.pids().size(), 2u);
  expect_all_ended(pids.pids());
}

TEST(Cleanup, WhatAToolForksEndsWithItsTest) {
  const PidFile pids;
  const SuiteRun run = run_suite(kFaultySuite, "fork_daemon", "native_setup", {{}, {pids.env()}});
  EXPECT_EQ(run.exit_code, 0) << run.report;
  EXPECT_FALSE(run.left_temporary_files);
  ASSERT_EQ(pids.pids().size(), 1u);
  expect_all_ended(pids.pids());
}

TEST(Cleanup, ADaemonThatLeftItsGroupIsKilledAndNamed) {
  for (const char* action : {"warn", "fail"}) {
    SCOPED_TRACE(action);
    const PidFile pids;
    const SuiteRun run = run_suite(kFaultySuite, "setsid_daemon", "native_setup", {{"--leaks", action}, {pids.env()}});
    EXPECT_FALSE(run.left_temporary_files);
    ASSERT_EQ(pids.pids().size(), 1u);
    expect_all_ended(pids.pids());
    // Named by its pid and command line: "sh -c ..." or, once it has
    // exec'd, "sleep 1000".
    const std::string named = "pid " + std::to_string(pids.pids()[0]) + ": ";
    EXPECT_NE(run.report.find("processes left running with a test's home (killed):\n    native_setup: " + named),
              std::string::npos)
        << run.report;
    if (std::string_view(action) == "warn") {
      EXPECT_EQ(run.exit_code, 0) << run.report;
    } else {
      EXPECT_EQ(run.exit_code, 1) << run.report;
      const std::string message = extract_failure_message(run.report, "native_setup").value_or("");
      EXPECT_TRUE(message.starts_with("leaked processes (killed): " + named)) << message;
    }
  }
}

std::string read_file_or_empty(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Interrupt : public testing::TestWithParam<int> {};

// The hung test is stopped, not judged: no verdict, a report that says so,
// a JUnit file complete or absent, and nothing left behind.
TEST_P(Interrupt, CancelsTheStoppedTestKillsChildrenAndRemovesHomes) {
  const PidFile pids;
  const std::string tmp = make_temp_dir("kiv_selftest");
  const std::string junit_dir = make_temp_dir("kiv_selftest_junit");
  const std::string junit = junit_dir + "/report.xml";
  Child suite = suite_command(kFaultySuite, "hang_setup", "native_setup", tmp, {{"--junit", junit}, {pids.env()}})
                    .stdin_mode(Stdio::Null)
                    .spawn();
  // Wait until the hung tool is running: both ids recorded.
  for (int i = 0; i < 500 && pids.pids().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(pids.pids().size(), 2u) << "the stand-in never started";

  ASSERT_EQ(::kill(suite.pid(), GetParam()), 0);
  const Child::Collected collected = suite.wait_with_output(30s);
  ASSERT_FALSE(collected.timed_out);
  const Output& out = collected.output;
  EXPECT_EQ(out.status.code(), 128 + GetParam()) << out.status.describe() << out.out << out.err;
  EXPECT_NE(out.out.find("test native_setup ... cancelled ("), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("FAILED"), std::string::npos) << out.out;
  EXPECT_EQ(extract_failure_message(out.out, "native_setup"), std::nullopt);
  const std::string summary = std::string("result: 0 passed, 0 failed, 1 cancelled\ninterrupted by SIG") +
                              sigabbrev_np(GetParam()) + ": cancelled tests have no verdict\n";
  EXPECT_NE(out.out.find(summary), std::string::npos) << out.out;

  // Complete and consistent, or not there at all; never half a file.
  if (fs::exists(junit)) {
    const std::string xml = read_file_or_empty(junit);
    EXPECT_NE(xml.find("<testsuites tests=\"1\" failures=\"0\" errors=\"0\" skipped=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<skipped message=\"cancelled: interrupted by SIG"), std::string::npos) << xml;
    EXPECT_TRUE(xml.ends_with("</testsuites>\n")) << xml;
  }
  EXPECT_FALSE(fs::exists(junit + ".partial"));
  EXPECT_TRUE(fs::is_empty(tmp)) << "the interrupted suite left its homes behind";
  fs::remove_all(tmp);
  fs::remove_all(junit_dir);
  expect_all_ended(pids.pids());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::Values(SIGHUP, SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& row) { return std::string(sigabbrev_np(row.param)); });

}  // namespace
}  // namespace kivtest::selftest
