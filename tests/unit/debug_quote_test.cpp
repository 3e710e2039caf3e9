/*
 * Compares the quoted form of each input in a table with the exact expected text, from plain paths
 * and controls to multi-byte characters and several kinds of invalid UTF-8.
 */
#include "text/debug_quote.h"

#include <gtest/gtest.h>

namespace kivtest {
namespace {

TEST(DebugQuoted, EscapesWhatWouldReadAmbiguously) {
  struct Case {
    std::string_view input;
    std::string_view quoted;
  };
  // The literal "a\xFF" "b" is split because b is a hex digit and would otherwise join the escape.
  // In the truncated, overlong and surrogate rows every invalid byte gets its own \xHH, while the
  // x after the truncated sequence stays readable.
  for (const Case& c : {
           Case{"/tmp/native_kiv.Ab12/.yrt/kivery/phase25nw/nested", R"("/tmp/native_kiv.Ab12/.yrt/kivery/phase25nw/nested")"},
           Case{"", R"("")"},
           Case{R"(C:\Users\a "b"\nested)", R"("C:\\Users\\a \"b\"\\nested")"},
           Case{"it's", R"("it's")"},
           Case{"a\tb\rc\nd", R"("a\tb\rc\nd")"},
           Case{std::string_view("nul\0end", 7), R"("nul\0end")"},
           Case{"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
           Case{"\xC2\x85", R"("\u{85}")"},                                 // NEL, a C1 control
           Case{"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA6", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA6\""},
           Case{"a\xFF" "b", R"("a\xFFb")"},
           Case{"\xE2\x82" "x", R"("\xE2\x82x")"},                            // truncated sequence
           Case{"\xC0\xAF", R"("\xC0\xAF")"},                                 // overlong slash
           Case{"\xED\xA0\x80", R"("\xED\xA0\x80")"},                         // surrogate
       }) {
    EXPECT_EQ(debug_quoted(c.input), c.quoted) << c.input;
  }
}

}  // namespace
}  // namespace kivtest
