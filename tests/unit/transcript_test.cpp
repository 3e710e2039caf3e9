/*
 * Runs small shell commands and checks the text that a test's transcript keeps of them. A
 * TestContext::Scope makes its context the current one, so a Command run or spawned while the
 * scope lives is recorded without being handed the context. render() then gives the entries in
 * call order: a command line that can be replayed, how the call ended, and both outputs in escaped
 * form. Times vary from run to run, so whole transcripts are matched against patterns instead of
 * fixed text.
 */
#include "case/transcript.h"

#include <gtest/gtest.h>

#include <string>

#include "process/subprocess.h"
#include "process/case_context.h"
#include "text_pattern.h"

namespace kivtest {
namespace {

TEST(ShellCommandLine, QuotesOnlyWhatTheShellWouldSplitOrExpand) {
  EXPECT_EQ(shell_command_line("/bin/kiv", {"setup", "testid"}, {}), "/bin/kiv setup testid");
  // A name without a value is unset with -u, and those options come before the assignments because
  // env reads them only there. X is removed and then set, so just the later X=1 remains. An empty
  // argument needs '' or it would vanish.
  EXPECT_EQ(shell_command_line("/a b/kiv", {"it's", "", "$HOME", "a*"},
                               {{"HOME", "/tmp/h"}, {"KIV_SESSION_ID", {}}, {"X", {}}, {"X", "1"}}),
            R"(env -u KIV_SESSION_ID HOME=/tmp/h X=1 '/a b/kiv' 'it'\''s' '' '$HOME' 'a*')");
}

// The first transcript line of a run, given to a shell, does what the run
// did: the same environment changes, arguments and input bytes.
TEST(Transcript, ItsCommandLineReplaysTheRun) {
  TestContext context("replay");
  TestContext::Scope scope(context);
  // The length is explicit because the text contains a NUL. The percent sign, quotes and literal
  // backslash-n are bytes that a careless printf replay would change.
  const std::string input("50% of 'it'\\n\0\x01\xff\n", 17);
  const Output original = Command("/bin/sh")
                              .arg("-c")
                              .arg("printf '%s|%s|' \"$X\" \"${KIV_SESSION_ID-unset}\"; od -An -c")
                              .env("X", "a b")
                              .env("KIV_SESSION_ID", "s")
                              .env_remove("KIV_SESSION_ID")
                              .input(input)
                              .run();
  const std::string transcript = context.transcript().render();
  ASSERT_TRUE(transcript.starts_with("$ printf ")) << transcript;
  // Skips the "$ " prompt and stops at the first newline, so the input's own newline must appear
  // escaped for the command to be whole.
  const std::string line = transcript.substr(2, transcript.find('\n') - 2);
  // No environment or input is set here; both have to come from the line itself.
  const Output replayed = Command("/bin/sh").arg("-c").arg(line).run();
  EXPECT_EQ(replayed.out, original.out) << line;
  // Guards against two runs that agree but are both wrong: X arrived with its blank, and the later
  // removal beat the earlier "s".
  EXPECT_EQ(original.out.substr(0, 10), "a b|unset|");
}

TEST(Transcript, ShowsHowEachCallEndedAndItsEscapedOutputs) {
  TestContext context("record");
  TestContext::Scope scope(context);
  static_cast<void>(Command("/bin/sh").arg("-c").arg("printf 'out\\033[2J\\n'; printf 'e\\0rr' >&2; exit 3").run());
  static_cast<void>(Command("/bin/sh").arg("-c").arg("kill -s SEGV $$").run());
  const std::string text = context.transcript().render();
  // The 8 bytes are "out", the escape byte, "[2J" and a newline. Escaping them keeps a printed
  // transcript from clearing the reader's terminal.
  const std::string_view expected(
      R"(\$ /bin/sh -c 'printf .*' </dev/null\n)"
      R"(  ended: exit status: 3 after [0-9.]+ ms\n)"
      R"(  stdout: 8 bytes\n    out\\x1b\[2J\\n\n)"
      R"(  stderr: 4 bytes\n    e\\x00rr\n)"
      R"(\$ /bin/sh -c 'kill -s SEGV \$\$' </dev/null\n)"
      R"(  ended: signal: 11 \(SIGSEGV\) after [0-9.]+ ms\n)"
      R"(  stdout: 0 bytes\n  stderr: 0 bytes\n)");
  EXPECT_TRUE(full_match(text, expected)) << text;
}

// A child the test drives itself: its input as the test wrote it, and that
// the suite killed it, are in its entry without the test touching it.
TEST(Transcript, RecordsWhatATestDidWithAChildItDrives) {
  TestContext context("driven");
  TestContext::Scope scope(context);
  Child cat = Command("/bin/cat").spawn();
  ASSERT_TRUE(cat.has_stdin());
  // False is an empty error code, meaning success. The write also closes the pipe, which lets cat
  // see end of input and finish.
  EXPECT_FALSE(cat.write_input("event\n"));
  EXPECT_FALSE(cat.has_stdin()) << "the input is closed after the write";
  EXPECT_EQ(cat.write_input("more"), std::errc::bad_file_descriptor);
  EXPECT_EQ(cat.wait_with_output().output.out, "event\n");
  Child sleeper = Command("/bin/sleep").arg("30").stdin_mode(Stdio::Null).spawn();
  sleeper.kill();
  sleeper.wait();
  const std::string text = context.transcript().render();
  const std::string_view expected(
      R"(\$ printf 'event\\n' \| /bin/cat\n)"
      R"(  ended: exit status: 0 after [0-9.]+ ms\n)"
      R"(  stdout: 6 bytes\n    event\\n\n)"
      R"(  stderr: 0 bytes\n)"
      R"(\$ /bin/sleep 30 </dev/null\n)"
      R"(  ended: signal: 9 \(SIGKILL\), killed by the suite after [0-9.]+ ms\n)"
      R"(  stdout: 0 bytes\n  stderr: 0 bytes\n)");
  EXPECT_TRUE(full_match(text, expected)) << text;
}

TEST(Transcript, AStreamBeyondItsBoundIsCutWithACount) {
  TestContext context("cut");
  TestContext::Scope scope(context);
  // 3000000 letters plus "END" and its newline make the 3000004 bytes counted below.
  const Output output = Command("/bin/sh").arg("-c").arg("head -c 3000000 /dev/zero | tr '\\0' a; echo END").run();
  // The checks see a bounded head and tail, and where bytes were left out.
  EXPECT_EQ(output.out.size(), kCheckedHeadBytes + kCheckedTailBytes + left_out_note(3000004 - kCheckedHeadBytes -
                                                                                          kCheckedTailBytes).size() + 2);
  EXPECT_TRUE(output.out.ends_with("aaaEND\n"));
  const std::string text = context.transcript().render();
  // The transcript has its own head and tail bounds, apart from those of the output the checks
  // see, so its left-out count is worked out separately.
  const std::size_t shown_left_out = 3000004 - kShownHeadBytes - kShownTailBytes;
  EXPECT_NE(text.find("stdout: 3000004 bytes, " + std::to_string(shown_left_out) + " of them left out below\n"),
            std::string::npos);
  EXPECT_NE(text.find("    " + left_out_note(shown_left_out) + "\n"), std::string::npos);
  // The 1000 spare bytes cover the command line, headings and note; an uncut stream would exceed
  // them by far.
  EXPECT_LT(text.size(), kShownHeadBytes + kShownTailBytes + 1000);
}

}  // namespace
}  // namespace kivtest
