/*
 * Runs decode_lossy over a table of byte strings, valid and broken, and compares each result with
 * the expected text. The same table tests is_valid_utf8.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace kivtest {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
  std::string_view name;
  std::string_view input;
  std::string expected;
};

class DecodeLossy : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(decode_lossy(GetParam().input), GetParam().expected);
  // Valid input comes back unchanged and a replacement alters the bytes, so equality in the table
  // doubles as the expected validity.
  EXPECT_EQ(is_valid_utf8(GetParam().input), GetParam().input == GetParam().expected);
}

const std::string R(kFffd);

// How many bytes one replacement covers depends on how far the sequence was still possible: F0 9F
// 98 cut off at the end gives one, while E0 80 AF fails at its second byte and gives three. The
// names become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLossy,
    testing::Values(DecodeCase{"ascii", "READY:testid\r\n", "READY:testid\r\n"},
                    DecodeCase{"multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                    DecodeCase{"lone_continuation", "a\x80" "b", "a" + R + "b"},
                    DecodeCase{"invalid_lead_bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
                    // A truncated sequence is one maximal subpart, replaced once.
                    DecodeCase{"truncated_three_byte", "\xE2\x82" "x", R + "x"},
                    DecodeCase{"truncated_at_end", "ok\xF0\x9F\x98", "ok" + R},
                    // Overlong and surrogate forms break after the lead byte.
                    DecodeCase{"overlong", "\xE0\x80\xAF", R + R + R},
                    DecodeCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    DecodeCase{"above_max", "\xF4\x90\x80\x80", R + R + R + R},
                    DecodeCase{"marker_survives", "\xFFREADY:testid\xFE", R + "READY:testid" + R}),
    [](const testing::TestParamInfo<DecodeCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace kivtest
