// The console report: pretty and terse, colour, repeated runs, failure messages read back byte for byte, tool calls and homes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "home/home.h"
#include "report/failure_block.h"

#include "runner_fixture.h"
#include "text_pattern.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;

TEST(RunnerReport, PrettyReportsEveryTestFailuresAndSummary) {
  const TestCase table[] = {{"a_passes", passes},
                            {"b_fails_check", fails_check},
                            {"c_fails_unexpectedly", fails_unexpectedly},
                            {"d_throws_non_exception", throws_non_exception},
                            {"e_passes", passes}};
  // With four threads the tests may finish in any order, so the verdict lines below are counted
  // wherever they stand, while the three opening lines keep their fixed places.
  for (std::size_t threads : {1u, 4u}) {
    RunnerOptions options = with_threads(threads);
    options.invoked_as = "build/x/native_kiv";
    SessionRun result = run(table, options);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "tool under test: " + std::string(kSomeTool));
    EXPECT_EQ(lines[1], "source tree: " + std::string(KIV_SOURCE_DIR));
    EXPECT_EQ(lines[2], "running 5 tests");
    // a_passes and e_passes make the 2; the failed check, the unexpected error and the thrown
    // non-exception count alike towards the 3.
    auto summary = std::find(lines.begin(), lines.end(), "result: 2 passed, 3 failed");
    ASSERT_NE(summary, lines.end()) << result.out;
    EXPECT_TRUE(full_match(summary[1], R"(finished in \d+\.\d\d s)")) << summary[1];
    // The report ends with the failed tests' names and the slowest tests.
    const std::string tail = result.out.substr(result.out.find("\nfinished in "));
    // Each failed test with the first line of its message and the command
    // that runs it alone, as the program was invoked.
    EXPECT_TRUE(partial_match(tail, "\n\nfailed tests:\n"
                                    "    b_fails_check: setup should exit 0\n"
                                    "        build/x/native_kiv --exact b_fails_check\n"
                                    "    c_fails_unexpectedly: No such file or directory \\(errno 2\\)\n"
                                    "        build/x/native_kiv --exact c_fails_unexpectedly\n"
                                    "    d_throws_non_exception: unknown exception\n"
                                    "        build/x/native_kiv --exact d_throws_non_exception\n"
                                    "\nslowest tests:\n(    \\w+ \\(\\d+ ms\\)\n){3}$"))
        << tail;
    // The first element names std::pair so that the list's element type can be deduced; the bare
    // braces after it then convert to that type.
    for (const auto& [name, verdict] : {std::pair{"a_passes", "ok"}, {"b_fails_check", "FAILED"},
                                        {"c_fails_unexpectedly", "FAILED"}, {"e_passes", "ok"}}) {
      // This is a pattern, so the literal dots and parentheses are escaped, and the duration may
      // be any number of digits. Exactly one line has to match it.
      const std::string line("test " + std::string(name) + R"( \.\.\. )" + verdict + R"( \(\d+ ms\))");
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return full_match(l, line); }), 1)
          << name << "\n" << result.out;
    }
    EXPECT_EQ(extract_failure_message(result.out, "b_fails_check"), "setup should exit 0\n  expected: 0\n    actual: 1");
    EXPECT_EQ(extract_failure_message(result.out, "c_fails_unexpectedly"), "No such file or directory (errno 2)");
    EXPECT_EQ(extract_failure_message(result.out, "d_throws_non_exception"), "unknown exception");
    // No value means that the report holds no failure block for the test. That differs from an
    // empty message, which reads back as an empty string.
    EXPECT_EQ(extract_failure_message(result.out, "a_passes"), std::nullopt);
  }
}

TEST(RunnerReport, ColourMarksVerdictsButNeverMessages) {
  const TestCase table[] = {{"a", passes}, {"b", fails_check}};
  RunnerOptions options = with_threads(1);
  options.color = true;
  SessionRun result = run(table, options);
  // Code 32 is green, 31 is red and 0 resets. The reset comes before the opening parenthesis, so
  // the duration stays uncoloured.
  EXPECT_NE(result.out.find("test a ... \x1b[32mok\x1b[0m ("), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("test b ... \x1b[31mFAILED\x1b[0m ("), std::string::npos);
  EXPECT_NE(result.out.find("failed tests:\n    \x1b[31mb\x1b[0m: setup should exit 0\n"), std::string::npos);
  // The failure's header and the result line, not the message itself, which
  // a program still reads back byte for byte.
  EXPECT_NE(result.out.find("\n\x1b[31m---- b (47 bytes) ----\x1b[0m\nsetup should exit 0\n  expected: 0\n    actual: 1\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n\x1b[31mresult: 1 passed, 1 failed\x1b[0m\n"), std::string::npos) << result.out;
  // The header's 47 bytes are three lines of 19, 13 and 13 bytes and the two line feeds between
  // them. The colour codes belong to the header line and are not counted, so the message reads
  // back without them.
  EXPECT_EQ(extract_failure_message(result.out, "b"), "setup should exit 0\n  expected: 0\n    actual: 1");
  const TestCase all_pass[] = {{"a", passes}};
  EXPECT_NE(run(all_pass, options).out.find("\n\x1b[32mresult: 1 passed, 0 failed\x1b[0m\n"), std::string::npos);
  // The same table without the colour option must give a report free of escape characters.
  EXPECT_EQ(run(table, with_threads(1)).out.find('\x1b'), std::string::npos);
}

// A line per run, each failure once, a total over the runs, and the tests
// that did not pass every run; not the whole report once per run.
TEST(RunnerReport, RepeatGivesALinePerRunAndATotalAndNamesFlakyTests) {
  // The counter starts from zero so that the outcome does not depend on earlier calls: the run
  // lines below expect flaky to pass in runs 1 and 3 and to fail in runs 2 and 4.
  flaky_calls = 0;
  const TestCase table[] = {{"always_fails", fails_check}, {"flaky", fails_every_other_call}, {"steady", passes}};
  ParsedOptions parsed = parse({"--repeat", "4", "--test-threads", "2"});
  ASSERT_TRUE(parsed.options);
  // The arguments parsed above name no tool, so it is set here.
  parsed.options->tool = kSomeTool;
  SessionRun result = run(table, *parsed.options);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(partial_match(result.out, "^tool under test: .*\nsource tree: .*\nrunning 3 tests, 4 runs\n"
                                        "run 1 of 4: 2 passed, 1 failed \\(always_fails\\) in \\d+\\.\\d\\d s\n"
                                        "run 2 of 4: 1 passed, 2 failed \\(always_fails, flaky\\) in [0-9.]+ s\n"
                                        "run 3 of 4: 2 passed, 1 failed \\(always_fails\\) in [0-9.]+ s\n"
                                        "run 4 of 4: 1 passed, 2 failed \\(always_fails, flaky\\) in [0-9.]+ s\n"
                                        "\nfailures:\n"))
      << result.out;
  // With several runs the line per run replaces the verdict line per test.
  EXPECT_EQ(result.out.find("test steady ..."), std::string::npos) << result.out;
  // Each failing test's message once, from the first run it failed in.
  EXPECT_EQ(extract_failure_message(result.out, "flaky"), "flaked");
  // The first and the last occurrence are the same one, so a test that failed four times does not
  // get four blocks.
  EXPECT_EQ(result.out.find("---- always_fails ("), result.out.rfind("---- always_fails (")) << result.out;
  // Three tests in four runs make 12 results: steady passes 4 times and flaky 2, while
  // always_fails fails 4 times and flaky 2.
  EXPECT_NE(result.out.find("\nresult: 6 passed, 6 failed in 4 runs\n"), std::string::npos) << result.out;
  // The suggested command keeps --repeat 4, since a single run of a flaky test may well pass.
  EXPECT_NE(result.out.find("\n    flaky: flaked\n        native_kiv --exact flaky --repeat 4\n"), std::string::npos)
      << result.out;
  // In "flaky: flaky" the first word is the label and the second the test's name. A test with both
  // passes and failures goes there; always_fails, with no pass at all, goes on the line below.
  EXPECT_TRUE(result.out.ends_with("\nover 4 runs:\n"
                                   "    always_fails: 0 passed, 4 failed\n"
                                   "    flaky: 2 passed, 2 failed\n"
                                   "flaky: flaky\n"
                                   "failed every run: always_fails\n"))
      << result.out;

  const TestCase steady[] = {{"steady", passes}};
  // With nothing to name, both closing lines are still printed and say none, so a reader can rely
  // on finding them.
  EXPECT_TRUE(run(steady, *parsed.options)
                  .out.ends_with("\nover 4 runs:\n    every test passed every run\nflaky: none\nfailed every run: none\n"));
}

TEST(RunnerReport, TerseShowsOneCharacterPerTest) {
  const TestCase table[] = {{"a", passes}, {"b", fails_check}, {"c", passes}};
  SessionRun result = run(table, with_threads(1, "terse"));
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 4u);
  // Index 3 follows the three opening lines about the tool, the source tree and the number of
  // tests. One thread keeps the characters in table order.
  EXPECT_EQ(lines[3], ".F.");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "result: 2 passed, 1 failed"), lines.end()) << result.out;
  EXPECT_EQ(extract_failure_message(result.out, "b"), "setup should exit 0\n  expected: 0\n    actual: 1");
}

// Messages that would confuse a reader that looks for markers instead of
// counting bytes.
constexpr const char* kAwkward[] = {
    "",
    "\n",
    "no final newline",
    "final newline\n",
    "blank\n\n\nlines\n\n",
    "---- m5 (3 bytes) ----\nfake\n",
    "\nresult: 9 passed, 0 failed\nfinished in 0.00 s\n",
    "failures:\n---- m0 (4 bytes) ----\nfake\n",
    "invalid utf-8 \xff\xfe and CR LF\r\n and tab\t",
};
// The index is a template argument because a table entry names a function and passes it nothing,
// so each message needs a function of its own.
template <std::size_t I>
void throw_awkward() {
  throw TestFailure(kAwkward[I]);
}

TEST(RunnerReport, FailureMessagesRoundTripExactly) {
  // The rows stand in the order of kAwkward, because the loop below pairs table[i] with
  // kAwkward[i]. The name m5_longer_name begins with m5, so a lookup by prefix could mix the two
  // up. The message of m5 also imitates its own header, and that of m7 imitates the header of m0.
  const TestCase table[] = {{"m0", throw_awkward<0>}, {"m1", throw_awkward<1>}, {"m2", throw_awkward<2>},
                            {"m3", throw_awkward<3>}, {"m4", throw_awkward<4>}, {"m5", throw_awkward<5>},
                            {"m5_longer_name", throw_awkward<6>}, {"m7", throw_awkward<7>},
                            {"m8", throw_awkward<8>}, {"z_passes", passes}};
  for (std::string_view format : {"pretty", "terse"}) {
    SessionRun result = run(table, with_threads(3, format));
    for (std::size_t i = 0; i < std::size(kAwkward); ++i) {
      std::string_view name = table[i].name;
      EXPECT_EQ(extract_failure_message(result.out, name), std::string(kAwkward[i])) << name;
    }
    EXPECT_EQ(extract_failure_message(result.out, "z_passes"), std::nullopt);
    // Every failing name here begins with "m", but no test is called that, so a lookup has to
    // match the whole name.
    EXPECT_EQ(extract_failure_message(result.out, "m"), std::nullopt);
    // Output that reached the terminal before the report may look like one.
    const std::string forged = "failures:\n---- m2 (5 bytes) ----\nforged\n" + result.out;
    // The forged block uses the name m2 and stands ahead of the real one, so a search that stopped
    // at the first matching header would not give the real message.
    EXPECT_EQ(extract_failure_message(forged, "m2"), "no final newline");
  }
}

TEST(RunnerReport, ExtractRejectsTruncatedReports) {
  // The header promises 10 bytes. Counted from the line after it, they are "short", two line feeds
  // and "res", so the block would end inside the result line.
  const std::string report = "failures:\n---- a (10 bytes) ----\nshort\n\nresult: 0 passed, 1 failed\n";
  EXPECT_EQ(extract_failure_message(report, "a"), std::nullopt);
  EXPECT_EQ(extract_failure_message("", "a"), std::nullopt);
}

// A test that runs a tool, then fails with a message that holds a NUL and
// control bytes; its home must be listed as it stood.
void runs_tool_then_fails() {
  // This object is destroyed when the failure leaves the function, yet the report written later
  // still has to list its files.
  const TestHome home = make_home();
  // The result is dropped on purpose: the call should reach the report through the transcript,
  // without the test handing it over.
  static_cast<void>(Command("/bin/sh").arg("-c").arg("echo READY:x; printf 'e\\033[2J' >&2; exit 2").run());
  // The length is given because the text holds a NUL, at which a plain C string would end after
  // "got: a".
  fail(std::string("got: a\0b \x1b[2J\r end", 18));
}
void runs_tool_then_passes() { static_cast<void>(Command("/bin/true").arg("quiet").run()); }

// The text between a block header that starts with `title` and the next header.
std::string block_after(const std::string& report, const std::string& title) {
  // The " (" after the title makes the whole title match, so "a_fails" does not find the block
  // "a_fails: tool calls".
  const std::size_t header = report.find("---- " + title + " (");
  if (header == std::string::npos) return {};
  const std::size_t start = report.find('\n', header) + 1;
  // Without a next header, find gives npos. The length is then still larger than what is left, and
  // substr cuts it to the end of the report.
  return report.substr(start, report.find("\n---- ", start) - start);
}

TEST(RunnerReport, AFailureShowsItsMessageThenItsToolCallsThenItsHome) {
  const TestCase table[] = {{"a_fails", runs_tool_then_fails}, {"b_passes", runs_tool_then_passes}};
  for (std::string_view format : {"pretty", "terse"}) {
    SessionRun result = run(table, with_threads(1, format));
    EXPECT_EQ(extract_failure_message(result.out, "a_fails"), std::string("got: a\0b \x1b[2J\r end", 18));
    const std::size_t message = result.out.find("---- a_fails (18 bytes) ----\n");
    const std::size_t calls = result.out.find("---- a_fails: tool calls (");
    const std::size_t home = result.out.find("---- a_fails: home (");
    // npos is the largest value of its type, so the ordering together with the last test shows
    // that all three headers were found.
    EXPECT_TRUE(message < calls && calls < home && home != std::string::npos) << result.out;
    const std::string transcript = block_after(result.out, "a_fails: tool calls");
    EXPECT_NE(transcript.find("$ /bin/sh -c "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("  ended: exit status: 2 after "), std::string::npos) << transcript;
    // The 8 bytes include the line feed that echo adds. The 5 bytes of stderr count the escape
    // character as one, though it is shown as the four characters \x1b.
    EXPECT_NE(transcript.find("  stdout: 8 bytes\n    READY:x\\n\n  stderr: 5 bytes\n    e\\x1b[2J\n"),
              std::string::npos)
        << transcript;
    EXPECT_NE(block_after(result.out, "a_fails: home").find("  .claude/LIVE_AGENT_IDS.json  file, 25 bytes: "),
              std::string::npos)
        << result.out;
    // Passing tests show their tool calls only when asked.
    EXPECT_EQ(result.out.find("b_passes: tool calls"), std::string::npos);
  }
}

TEST(RunnerReport, ShowOutputAddsTheToolCallsOfPassingTests) {
  const TestCase table[] = {{"b_passes", runs_tool_then_passes}};
  RunnerOptions options = with_threads(1);
  options.show_output = true;
  SessionRun result = run(table, options);
  // Asking for the output changes what is shown, not the status.
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("tool calls of passing tests:\n---- b_passes: tool calls ("), std::string::npos)
      << result.out;
  // The call was given no input, and the command line shows that as a redirection from /dev/null.
  EXPECT_NE(block_after(result.out, "b_passes: tool calls").find("$ /bin/true quiet </dev/null\n"), std::string::npos);
  EXPECT_EQ(result.out.find("b_passes: home"), std::string::npos);

  options.format = find_report_format("junit");
  const SessionRun junit = run(table, options);
  // The same transcript sits inside XML here, so its "<" has to appear as &lt; for the document to
  // stay well formed.
  EXPECT_NE(junit.out.find("<system-err>tool calls:\n$ /bin/true quiet &lt;/dev/null\n"), std::string::npos)
      << junit.out;
}

// On a terminal a tool's bytes in a message cannot move the cursor or clear
// the screen; terse stays byte-exact there too.
TEST(RunnerReport, PrettyOnATerminalEscapesControlBytesOfMessages) {
  const TestCase table[] = {{"a_fails", runs_tool_then_fails}};
  RunnerOptions options = with_threads(1);
  options.stdout_is_terminal = true;
  SessionRun pretty = run(table, options);
  // NUL and escape become four characters each and the carriage return two, so the 18 bytes take
  // 25 in this report. The message reads back whole in that form, so the header's count has to be
  // that of the escaped text.
  EXPECT_EQ(extract_failure_message(pretty.out, "a_fails"), "got: a\\x00b \\x1b[2J\\r end");
  // The only escape sequences are the status line's, drawn and erased
  // while the test ran, before the report's own lines.
  const std::string report = pretty.out.substr(pretty.out.find("test a_fails ... FAILED"));
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  options.format = find_report_format("terse");
  SessionRun terse = run(table, options);
  // The options still say that stdout is a terminal, so the format alone makes the difference
  // here.
  EXPECT_EQ(extract_failure_message(terse.out, "a_fails"), std::string("got: a\0b \x1b[2J\r end", 18));
}

}  // namespace
}  // namespace kivtest
