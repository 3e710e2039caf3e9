#include "text/line_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace kivtest {
namespace {

// Every line, cut into pieces of every size as reads may cut it, reads back
// whole and is judged as the whole line would be.
TEST(LineBuffer, ReadsBackTheLineWhereverTheReadsCutIt) {
  const struct {
    std::string line;
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9D\x84\x9E", true},
      {"crlf\r", "crlf", true},
      {"cut short \xE6\x97", "cut short \xE6\x97", false},
      {"\xE6\x97 then more", "\xE6\x97 then more", false},
      {"overlong \xE0\x80\x80", "overlong \xE0\x80\x80", false},
      {"\xFF", "\xFF", false},
      {"surrogate \xED\xA0\x80 x", "surrogate \xED\xA0\x80 x", false},
      {std::string("nul \0 inside", 12), std::string("nul \0 inside", 12), true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(is_valid_utf8(c.text), c.valid) << c.line;
    for (std::size_t piece = 1; piece <= c.line.size(); ++piece) {
      LineBuffer buffer;
      for (std::size_t at = 0; at < c.line.size(); at += piece) buffer.append(std::string_view(c.line).substr(at, piece));
      const LineBuffer::Line line = buffer.take();
      EXPECT_EQ(line.text, c.text) << c.line << " in pieces of " << piece;
      EXPECT_EQ(line.valid_utf8, c.valid) << c.line << " in pieces of " << piece;
      EXPECT_TRUE(buffer.empty());
    }
  }
}

// A line far longer than what a check is shown keeps its head and tail only.
TEST(LineBuffer, KeepsABoundedPartOfALongLine) {
  LineBuffer buffer;
  const std::string piece(4096, 'y');
  const std::size_t pieces = (5 * kCheckedHeadBytes) / piece.size();
  for (std::size_t i = 0; i < pieces; ++i) buffer.append(piece);
  buffer.append("\xC3");
  buffer.append("\xA9");
  const LineBuffer::Line line = buffer.take();
  EXPECT_TRUE(line.valid_utf8);
  const std::size_t left_out = pieces * piece.size() + 2 - kCheckedHeadBytes - kCheckedTailBytes;
  EXPECT_EQ(line.text.size(), kCheckedHeadBytes + kCheckedTailBytes + left_out_note(left_out).size() + 2);
  EXPECT_TRUE(line.text.ends_with("yy\xC3\xA9"));
}

}  // namespace
}  // namespace kivtest
