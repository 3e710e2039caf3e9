#include "process/line_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "process/case_context.h"
#include "shell_command.h"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

// Complete lines lose their CR LF or LF and gain one LF; a last line without
// a line feed still counts; every byte read is counted and goes to the
// child's transcript entry.
TEST(LineReader, GivesCompleteLinesAndCountsEveryByteRead) {
  TestContext context("lines");
  const TestContext::Scope scope(context);
  Child child = sh("printf 'one\\r\\ntwo\\n'; sleep 0.2; printf 'thr'; sleep 0.2; printf 'ee'").spawn();
  const std::unique_ptr<LineReader> reader = child.read_stdout_lines();
  ASSERT_TRUE(reader);
  EXPECT_FALSE(child.read_stdout_lines()) << "standard output is read once";
  ASSERT_TRUE(reader->wait_for_end(milliseconds(10000)));
  EXPECT_EQ(reader->snapshot(), "one\ntwo\nthree\n");
  EXPECT_EQ(reader->seen().bytes, 14u);
  child.wait();
  EXPECT_NE(context.transcript().render().find("  stdout: 14 bytes\n    one\\r\\n\n    two\\n\n    three\n"),
            std::string::npos)
      << context.transcript().render();
}

// A line that is not UTF-8 ends the reading; the transcript says so.
TEST(LineReader, StopsAtALineThatIsNotUtf8) {
  TestContext context("invalid");
  const TestContext::Scope scope(context);
  Child child = sh("printf 'ok\\nbad\\377\\nlater\\n'").spawn();
  const std::unique_ptr<LineReader> reader = child.read_stdout_lines();
  ASSERT_TRUE(reader->wait_for_end(milliseconds(10000)));
  EXPECT_EQ(reader->snapshot(), "ok\n");
  child.wait();
  EXPECT_NE(context.transcript().render().find(
                "  note: the test stopped reading stdout at a line that is not UTF-8: bad\\xff\n"),
            std::string::npos)
      << context.transcript().render();
}

// The count includes a line that never ends, of which the lines show nothing.
TEST(LineReader, CountsALineWithoutEnd) {
  Child child = sh("head -c 100000 /dev/zero | tr '\\0' a").spawn();
  const std::unique_ptr<LineReader> reader = child.read_stdout_lines();
  ASSERT_TRUE(reader->wait_for_end(milliseconds(10000)));
  const LineReader::Seen seen = reader->seen();
  EXPECT_EQ(seen.bytes, 100000u);
  EXPECT_EQ(seen.lines.size(), 100001u);  // the unfinished last line, at the end of the stream
}

// Releasing the reader while the child still holds its output open neither
// waits for the child nor leaves the thread behind.
TEST(LineReader, ReleasingItStopsAReadThatIsStillWaiting) {
  Child child = sh("echo started; exec sleep 30").spawn();
  const auto released = std::chrono::steady_clock::now();
  {
    const std::unique_ptr<LineReader> reader = child.read_stdout_lines();
    EXPECT_FALSE(reader->wait_for_end(milliseconds(200)));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(5));
  child.kill();
}

}  // namespace
}  // namespace kivtest
