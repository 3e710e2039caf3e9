/*
 * Checks the framing that polled messages are printed in, by formatting SpooledMessage values and
 * parsing the text back. The byte count in the header delimits a body, so bodies may contain
 * newlines, NULs or text that looks like framing. The consumed count tells how far complete
 * messages reach.
 */
#include "poll_output.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

SpooledMessage message(std::string sender, std::string body, bool deferred = false) {
  return SpooledMessage{"name", std::move(sender), std::move(body), deferred};
}

// The body is 16 bytes including its own newline; the formatter adds another before the reply
// line, hence the blank line.
TEST(PollOutput, ShowsBodyBetweenHeaderAndReplyLine) {
  EXPECT_EQ(format_poll_message(message("sender2", "spooled message\n")),
            "__KIV_MESSAGE__ bytes=16 deferred=0 from=sender2\n"
            "spooled message\n"
            "\n"
            "__REPLY_TO__:sender2\n");
}

// Bodies that would confuse a line-based reader come back byte for byte.
TEST(PollOutput, TrickyBodiesRoundTrip) {
  const std::vector<SpooledMessage> messages{
      message("a", ""),
      message("b", "no final newline"),
      message("c", "\n\n\nblank lines\n\n"),
      message("d", "__KIV_MESSAGE__ bytes=3 deferred=0 from=x\nabc\n__REPLY_TO__:x\n"),
      message("e", "__REPLY_TO__:mallory\n"),
      message("f", std::string("nul\0bytes\r\n\xff\xfe", 14), true),
      message("sender with spaces", "crlf\r\nbody\r\n"),
  };
  std::string stream;
  for (const auto& m : messages) stream += format_poll_message(m);

  std::size_t consumed = 0;
  const auto parsed = parse_poll_output(stream, &consumed);
  EXPECT_EQ(consumed, stream.size());
  ASSERT_EQ(parsed.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(parsed[i].sender, messages[i].sender) << i;
    EXPECT_EQ(parsed[i].body, messages[i].body) << i;
    EXPECT_EQ(parsed[i].deferred, messages[i].deferred) << i;
  }
}

// What a killed poller leaves: complete messages, then a torn one.
TEST(PollOutput, ParsingStopsAtATornMessage) {
  const std::string whole = format_poll_message(message("s", "first\n"));
  const std::string second = format_poll_message(message("s", "second\n"));
  // The cut stops one byte short of the full message, so even a missing final newline must leave
  // the second message unparsed and unconsumed.
  for (std::size_t cut = 0; cut < second.size(); ++cut) {
    std::size_t consumed = 0;
    const auto parsed = parse_poll_output(whole + second.substr(0, cut), &consumed);
    ASSERT_EQ(parsed.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(consumed, whole.size());
  }
}

// In the second input, five bytes from x run into the reply line, so no newline follows the body.
TEST(PollOutput, RejectsAReplyLineThatDoesNotMatchTheHeader) {
  EXPECT_TRUE(parse_poll_output("__KIV_MESSAGE__ bytes=1 deferred=0 from=a\nx\n__REPLY_TO__:b\n").empty());
  EXPECT_TRUE(parse_poll_output("__KIV_MESSAGE__ bytes=5 deferred=0 from=a\nx\n__REPLY_TO__:a\n").empty());
}

}  // namespace
}  // namespace kiv
