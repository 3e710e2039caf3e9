// Self-tests of what a failing test's report gives its reader: the exact
// message, then what the tool was run with and what it did, then the home;
// every byte of a message in the text report and in JUnit; and a memory
// bound against a tool that prints without end.
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "report/failure_block.h"
#include "message_table.h"
#include "selftest_harness.h"
#include "text_pattern.h"

namespace kivtest::selftest {
namespace {

// The text of the block whose header starts with "---- <title> (".
std::string block(const std::string& report, const std::string& title) {
  const std::size_t header = report.find("---- " + title + " (");
  if (header == std::string::npos) return {};
  const std::size_t start = report.find('\n', header) + 1;
  return report.substr(start, report.find("\n---- ", start) - start);
}

void expect_contains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
}

TEST(FailureReport, ShowsTheMessageThenTheToolCallsThenTheHome) {
  const SuiteRun run = run_suite(kFaultySuite, "setup_exits_2_marker_on_stdout", "native_setup");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(extract_failure_message(run.report, "native_setup"), "setup should exit 0\n  expected: 0\n    actual: 2");
  const std::size_t message = run.report.find("---- native_setup (");
  const std::size_t calls = run.report.find("---- native_setup: tool calls (");
  const std::size_t home = run.report.find("---- native_setup: home (");
  EXPECT_TRUE(message < calls && calls < home && home != std::string::npos) << run.report;

  const std::string transcript = block(run.report, "native_setup: tool calls");
  expect_contains(transcript, "$ env HOME=/");
  expect_contains(transcript, "/.yrt " + std::string(kFaultyKiv) + " setup testid </dev/null\n");
  expect_contains(transcript, "  ended: exit status: 2 after ");
  expect_contains(transcript, "  stdout: 13 bytes\n    READY:testid\\n\n");
  expect_contains(transcript, "  stderr: 32 bytes\n    setup: cannot take up the perch\\n\n");
  expect_contains(block(run.report, "native_setup: home"),
                  "  .claude/LIVE_AGENT_IDS.json  file, 25 bytes: {\"ids\":[],\"last_used\":\"\"}\n");
}

// The poller's reader gives up at a line that is not UTF-8; the transcript
// says so and shows the bytes it read.
TEST(FailureReport, SaysWhereTheDeferredTestStoppedReadingThePoller) {
  const SuiteRun run = run_suite(kFaultySuite, "poll_invalid_utf8_lines", "deferred_send_does_not_wake_idle_poll");
  EXPECT_EQ(extract_failure_message(run.report, "deferred_send_does_not_wake_idle_poll"),
            table_message("poll_invalid_utf8_lines", "deferred_send_does_not_wake_idle_poll"));
  const std::string transcript = block(run.report, "deferred_send_does_not_wake_idle_poll: tool calls");
  expect_contains(transcript, " poll parent --setup --once\n");
  expect_contains(transcript, "  note: the test stopped reading stdout at a line that is not UTF-8: ");
}

// A NUL, a screen clear, a CR and a byte that is not UTF-8 in the text a
// message shows: the text report keeps every byte; JUnit keeps every
// character XML can carry and U+FFFD for the rest, the NUL's included.
TEST(FailureReport, AMessageWithANulReachesEveryReportWhole) {
  constexpr char kDecoded[] = "READY:\0testid\x1b[2J\r\xEF\xBF\xBD\n";
  const std::string decoded(kDecoded, sizeof kDecoded - 1);
  const SuiteRun text = run_suite(kFaultySuite, "setup_stderr_control_bytes", "native_setup");
  EXPECT_EQ(extract_failure_message(text.report, "native_setup"),
            std::string(table_message("setup_marker_on_stdout", "native_setup")) + decoded);

  const SuiteRun junit = run_suite(kFaultySuite, "setup_stderr_control_bytes", "native_setup", {{"--format", "junit"}, {}});
  expect_contains(junit.report,
                  "<failure message=\"setup stderr should contain &apos;READY:testid&apos;, got: "
                  "READY:\xEF\xBF\xBDtestid\xEF\xBF\xBD[2J&#13;\xEF\xBF\xBD&#10;\">");
  expect_contains(junit.report, "<system-err>tool calls:\n$ env HOME=");
  expect_contains(junit.report, "    READY:\\x00testid\\x1b[2J\\r\\xff\\n\n");
}

// `exec yes` as setup: without a bound the suite's memory grew by about
// 300 MB a second. The run's own timeout ends it; the suite's peak resident
// size stays far below what 3 s of output would take.
TEST(FailureReport, AToolThatPrintsWithoutEndKeepsTheSuitesMemoryBounded) {
  const SuiteRun run = run_suite(kFaultySuite, "setup_prints_without_end", "native_setup", {{"--timeout", "3"}, {}});
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  const long peak_mib = usage.ru_maxrss / 1024;  // the largest child this process waited for
  RecordProperty("suite_peak_rss_mib", static_cast<int>(peak_mib));
  EXPECT_LT(peak_mib, 200) << "peak resident size of the suite: " << peak_mib << " MiB";
  const std::optional<std::string> message = extract_failure_message(run.report, "native_setup");
  ASSERT_TRUE(message.has_value()) << run.report;
  EXPECT_TRUE(message->starts_with("timed out after 3 s; still running: ")) << *message;
  expect_contains(block(run.report, "native_setup: tool calls"), " of them left out below\n");
}

// A poller that writes one line without end while the deferred test watches
// it: the line reader keeps a bounded part of the unfinished line, so the
// suite's memory stays small however much of it the reader takes in.
TEST(FailureReport, APollerLineWithoutEndKeepsTheSuitesMemoryBounded) {
  const SuiteRun run = run_suite(kFaultySuite, "poll_prints_without_newline", "deferred_send_does_not_wake_idle_poll");
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  const long peak_mib = usage.ru_maxrss / 1024;
  RecordProperty("suite_peak_rss_mib", static_cast<int>(peak_mib));
  EXPECT_LT(peak_mib, 200) << "peak resident size of the suite: " << peak_mib << " MiB";
  // No line ever ends, so the capture stays empty; the line after the
  // message counts what the reader took in.
  const std::optional<std::string> message = extract_failure_message(run.report, "deferred_send_does_not_wake_idle_poll");
  ASSERT_TRUE(message.has_value()) << run.report;
  EXPECT_TRUE(full_match(*message, "normal send did not wake poll within 2 s; captured stdout: \n"
                                   "poll printed [1-9][0-9]* bytes on stdout, no complete line of "
                                   "them with REAL_MESSAGE, and had not exited within 2 s of the "
                                   "normal send; the suite killed it"))
      << *message;
}

// A setup that died of SIGSEGV before doing anything makes later calls
// fail: the summary's line for the failure names the crash.
TEST(FailureReport, TheSummaryNamesAnEarlierCallThatCrashed) {
  const SuiteRun run = run_suite(kFaultySuite, "setup_segfaults", "native_deliver");
  EXPECT_EQ(run.exit_code, 1);
  expect_contains(run.report, "\nfailed tests:\n    native_deliver: deliver should exit 0; an earlier call, "
                              "`kiv setup recvr`, was killed by SIGSEGV\n");
}

// The summary's line for a failure names a crash of the call its check
// judged, unless the message's first line says it already.
struct SummaryLine {
  std::string_view scenario, test, line;
};
std::ostream& operator<<(std::ostream& out, const SummaryLine& row) { return out << row.scenario << "/" << row.test; }
class FailureSummary : public testing::TestWithParam<SummaryLine> {};

TEST_P(FailureSummary, NamesTheJudgedCallsCrash) {
  const SummaryLine& row = GetParam();
  const SuiteRun run = run_suite(kFaultySuite, row.scenario, row.test);
  EXPECT_EQ(run.exit_code, 1);
  expect_contains(run.report, "\nfailed tests:\n    " + std::string(row.test) + ": " + std::string(row.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, FailureSummary,
    testing::Values(
        SummaryLine{"setup_segfaults", "native_setup", "setup should exit 0; `kiv setup testid` was killed by SIGSEGV"},
        SummaryLine{"crash_after_output", "native_deliver",
                    "deliver should exit 0; `kiv deliver recvr senderid` was killed by SIGSEGV; an earlier call, "
                    "`kiv setup recvr`, was killed by SIGSEGV"},
        SummaryLine{"crash_after_output", "native_stop_nonexistent",
                    "kiv stop nosuchid crashed: killed by signal 11 (SIGSEGV)"},
        SummaryLine{"always_fails", "native_setup", "setup should exit 0"}),
    [](const testing::TestParamInfo<SummaryLine>& row) {
      return std::string(row.param.scenario) + "_" + std::string(row.param.test);
    });

// To a pipe, a test that has waited seconds for a call says which call and
// what ends the wait, once. --timeout ends the run before the call's own bound.
TEST(FailureReport, APipedRunNamesTheCallAHangingTestWaitsFor) {
  const SuiteRun run = run_suite(kFaultySuite, "poll_never_ends", "native_poll_and_deliver", {{"--timeout", "7"}, {}});
  EXPECT_EQ(run.errors,
            "waiting: test native_poll_and_deliver has waited over 5 s for `kiv poll p2ptest --setup --once` to end; "
            "the suite kills it 15 s into the wait\n"
            "test native_poll_and_deliver timed out after 7 s; still running: " +
                std::string(kFaultyKiv) + " poll p2ptest --setup --once\n");
}

// The tool under test is fixed when the suite is built: --help names it and
// how to build a suite for another; a KIV_BIN in the environment naming
// another gets one note and changes nothing.
TEST(ToolUnderTest, IsNamedByTheHelpAndNotTakenFromTheEnvironment) {
  const SuiteRun help = run_suite(kFaultySuite, "", "native_setup", {{"--help"}, {}});
  EXPECT_EQ(help.exit_code, 0);
  expect_contains(help.report, "\nTool under test:\n  " + std::string(kFaultyKiv) +
                                   "\n  fixed when the suite was built; KIV_BIN in the environment is not read.\n");
  expect_contains(help.report, "    cmake --preset dev -B build/mine -DKIV_BIN=/path/to/kiv\n"
                               "    cmake --build build/mine --target native_kiv\n"
                               "    build/mine/tests/native_kiv\n");

  const SuiteRun other = run_suite(kFaultySuite, "", "native_setup", {{}, {{"KIV_BIN", "/my/kiv"}}});
  EXPECT_EQ(other.exit_code, 0) << "the suite must test the tool it was built for";
  expect_contains(other.report, "tool under test: " + std::string(kFaultyKiv) + "\n");
  EXPECT_EQ(other.errors, "note: KIV_BIN=/my/kiv in the environment is not used: this suite tests " +
                              std::string(kFaultyKiv) +
                              ", fixed when it was built. To test /my/kiv, build a suite for it:\n"
                              "  cmake --preset dev -B build/mine -DKIV_BIN=/my/kiv\n"
                              "  cmake --build build/mine --target native_kiv\n"
                              "  build/mine/tests/native_kiv\n");

  const SuiteRun same = run_suite(kFaultySuite, "", "native_setup", {{}, {{"KIV_BIN", std::string(kFaultyKiv)}}});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.errors, "");
}

// A KIV_BIN that is not there: one error naming it and the reason, the three
// tests that run no tool pass, the other 26 are not run one by one (no
// message block, no tool calls, no home each) and the run fails.
TEST(MissingTool, IsReportedOnceAndTheTestsWithoutItStillRun) {
  const std::string tmp = make_temp_dir("kiv_selftest");
  const Output out = Command(std::string(kMissingToolSuite)).env("TMPDIR", tmp).run();
  std::filesystem::remove_all(tmp);
  SCOPED_TRACE(out.out + out.err);
  EXPECT_EQ(out.status.code_or_minus_one(), 1);
  EXPECT_EQ(out.err,
            "error: the tool under test cannot be run: /nonexistent/kiv: No such file or directory; the 26 tests "
            "that need it are not run\n");
  for (const char* test : {"psyche_md_contains_25_3_absorption_section", "psyche_md_forbids_projects_write_tool_calls",
                           "skill_files_have_no_project_context_name_attr"}) {
    expect_contains(out.out, std::string("test ") + test + " ... ok (");
  }
  expect_contains(out.out, "\nresult: 3 passed, 0 failed, 26 not run\n");
  expect_contains(out.out, "\n26 tests not run: the tool under test cannot be run: /nonexistent/kiv: No such file or "
                           "directory\n");
  EXPECT_EQ(out.out.find("failures:"), std::string::npos);
  EXPECT_EQ(out.out.find("test native_setup"), std::string::npos);
  // Against the 324 lines of a failure with a transcript for each test.
  EXPECT_LT(std::count(out.out.begin(), out.out.end(), '\n'), 25);
}

// A KIV_BIN the system cannot execute, a script without "#!", is the same
// one error as a missing tool, not a failure per test.
TEST(HeaderlessTool, IsReportedOnceAsOneThatCannotBeRun) {
  const std::string tmp = make_temp_dir("kiv_selftest");
  const Output out = Command(std::string(kHeaderlessToolSuite)).env("TMPDIR", tmp).run();
  std::filesystem::remove_all(tmp);
  SCOPED_TRACE(out.out + out.err);
  EXPECT_EQ(out.status.code_or_minus_one(), 1);
  EXPECT_EQ(out.err, "error: the tool under test cannot be run: " + std::string(kHeaderlessKiv) +
                         ": Exec format error; the 26 tests that need it are not run\n");
  expect_contains(out.out, "\nresult: 3 passed, 0 failed, 26 not run\n");
}

}  // namespace
}  // namespace kivtest::selftest
