/*
 * Runs one table of inputs through both escaping functions, so that each row shows where the
 * single-line form and the terminal form agree and where they differ.
 */
#include "text/byte_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace kivtest {
namespace {

TEST(EscapeBytes, NamesEveryByteThatIsNotPrintableUtf8) {
  struct Case {
    std::string bytes, escaped, for_terminal;
  };
  // The explicit length 7 keeps the embedded NUL, at which a plain literal would end. In "\xC3("
  // the lead byte lacks its continuation, so it alone is escaped and the parenthesis stays.
  const Case cases[] = {
      {"plain text", "plain text", "plain text"},
      {std::string("nul\0end", 7), "nul\\x00end", "nul\\x00end"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"line\r\nnext\ttab", "line\\r\\nnext\\ttab", "line\\r\nnext\ttab"},
      {"back\\slash", "back\\\\slash", "back\\slash"},
      {"bad \xff\xfe utf-8 \xC3(", "bad \\xff\\xfe utf-8 \\xc3(", "bad \\xff\\xfe utf-8 \\xc3("},
      {"del \x7f, csi \xC2\x9B", "del \\x7f, csi \\xc2\\x9b", "del \\x7f, csi \\xc2\\x9b"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_bytes(c.bytes), c.escaped) << c.escaped;
    EXPECT_EQ(escape_for_terminal(c.bytes), c.for_terminal) << c.escaped;
  }
}

}  // namespace
}  // namespace kivtest
