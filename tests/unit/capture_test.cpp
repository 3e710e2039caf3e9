/*
 * Checks the bounded capture with small limits, a head of 8 and a tail of 5, and a stream of
 * repeating digits in which the expected pieces can be worked out by hand.
 */
#include "text/capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivtest {
namespace {

std::string digits(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// The same stream, cut into chunks of every size, keeps the same head and tail.
TEST(BoundedCapture, KeepsHeadAndTailWhateverTheChunks) {
  const std::string stream = digits(100);
  // The sizes cover pieces shorter than the tail limit, pieces longer than it, and the whole
  // stream in one append.
  for (std::size_t chunk : {1u, 3u, 7u, 10u, 64u, 100u}) {
    BoundedCapture capture(8, 5);
    for (std::size_t at = 0; at < stream.size(); at += chunk) capture.append(std::string_view(stream).substr(at, chunk));
    EXPECT_EQ(capture.total(), 100u) << chunk;
    EXPECT_EQ(capture.head(), "01234567") << chunk;
    // Bytes 95 to 99 of the stream are the digits 5 to 9.
    EXPECT_EQ(capture.tail(), "56789") << chunk;
    EXPECT_EQ(capture.left_out(), 87u) << chunk;
    EXPECT_EQ(capture.text(), "01234567\n" + left_out_note(87) + "\n56789") << chunk;
  }
}

TEST(BoundedCapture, AStreamThatFitsIsKeptWhole) {
  // Empty, exactly the head, and exactly head plus tail.
  for (std::size_t size : {0u, 8u, 13u}) {
    BoundedCapture capture(8, 5);
    capture.append(digits(size));
    EXPECT_FALSE(capture.cut()) << size;
    EXPECT_EQ(capture.text(), digits(size)) << size;
  }
  // One byte more than 8 + 5 is the smallest stream that gets cut.
  BoundedCapture over(8, 5);
  over.append(digits(14));
  EXPECT_TRUE(over.cut());
  EXPECT_EQ(over.left_out(), 1u);
}

}  // namespace
}  // namespace kivtest
