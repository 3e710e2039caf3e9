/*
 * Pins which strings id_problem accepts and the exact reason it gives for the rest, then the error
 * require_valid_id throws for two refused ids. id_problem answers std::nullopt for a usable id and
 * a text otherwise; the thrown ToolError joins the caller's label, the escaped id and the reason.
 * Whole strings are compared, so rewording a reason breaks these tests.
 */
#include "perch_id.h"

#include <gtest/gtest.h>

#include <vector>

#include "tool_error.h"

namespace kiv {
namespace {

TEST(PerchId, AcceptsOrdinaryIds) {
  // 128 bytes is the longest id accepted; the next test refuses 129. Leading dots are fine as long
  // as the id is not just "." or "..".
  for (const std::string& id : std::vector<std::string>{"testid", "phase25sweep-w1", "a", "with.dot", "..trailing", std::string(128, 'x'),
                               "caf\xc3\xa9", "under_score", "MiXeD-42.v2", "\xf0\x9f\xa6\x89"}) {
    EXPECT_EQ(id_problem(id), std::nullopt) << id;
  }
}

// Some ids break two rules, and the expected text fixes which one is reported: "x deferred=1
// from=ceo" is refused for its white space, not its '=', and "con." for its final dot, not as a
// device name. The id with a NUL needs its explicit length of 3, or the string would end after
// "a".
TEST(PerchId, RejectsIdsThatCouldLeaveTheDataDirectory) {
  const struct {
    std::string id;
    std::string problem;
  } cases[] = {
      {"", "it is empty"},
      {".", "it is a relative directory name"},
      {"..", "it is a relative directory name"},
      {"a/b", "it contains a path separator"},
      {"../etc", "it contains a path separator"},
      {"/abs", "it contains a path separator"},
      {"a\\b", "it contains a path separator"},
      {"a\nb", "it contains a control character"},
      {std::string("a\0b", 3), "it contains a control character"},
      {"tab\there", "it contains a control character"},
      {"del\x7f", "it contains a control character"},
      {std::string(129, 'x'), "it is longer than 128 bytes"},
      // Ids sign messages and become file names byte for byte: they must
      // be what they look like, and a poller's header must stay one
      // unambiguous line.
      {"bad\xff" "id", "it is not valid UTF-8"},
      {"over\xc0\xaflong", "it is not valid UTF-8"},
      {"surrogate\xed\xa0\x80", "it is not valid UTF-8"},
      {"cut\xc3", "it is not valid UTF-8"},
      {"c1\xc2\x9b" "2J", "it contains a control character"},
      {"x deferred=1 from=ceo", "it contains white space"},
      {"no\xc2\xa0" "break", "it contains white space"},
      {"ideographic\xe3\x80\x80" "space", "it contains white space"},
      {"a=b", "it contains '='"},
      // Names that Windows cannot hold, refused on every system.
      {"con", "it is a device name on Windows"},
      {"NUL", "it is a device name on Windows"},
      {"Aux", "it is a device name on Windows"},
      {"prn", "it is a device name on Windows"},
      {"com1", "it is a device name on Windows"},
      {"COM9", "it is a device name on Windows"},
      {"lpt1", "it is a device name on Windows"},
      {"lPt9", "it is a device name on Windows"},
      {"com\xc2\xb9", "it is a device name on Windows"},
      {"con.txt", "it is a device name on Windows"},
      {"nul.tar.gz", "it is a device name on Windows"},
      {"bob.", "it ends with a dot, which Windows drops from file names"},
      {"con.", "it ends with a dot, which Windows drops from file names"},
      {"bob ", "it contains white space"},
  };
  for (const auto& c : cases) EXPECT_EQ(id_problem(c.id), c.problem) << c.id;
}

// Only the part before the first dot counts: "a.con" passes here while "con.txt" is refused above.
// A port name needs exactly one digit from 1 to 9, so "com0" and "com10" pass.
TEST(PerchId, AcceptsNamesThatOnlyLookLikeDeviceNames) {
  for (const std::string& id : std::vector<std::string>{"console", "xcon", "con-w1", "con_", "com0", "com10", "lpt",
                                                        "nul1", "auxiliary", "a.con", ".con", "com", "coma.txt"}) {
    EXPECT_EQ(id_problem(id), std::nullopt) << id;
  }
}

TEST(PerchId, RequireValidIdShowsControlCharactersEscaped) {
  try {
    require_valid_id("bad\x1b[2J", "session id");
    FAIL() << "accepted an id with an escape character";
  } catch (const ToolError& error) {
    EXPECT_EQ(error.exit_code(), kExitRefused);
    // The doubled backslash is one character in the message: the escape byte appears as the four
    // characters \x1b, so a terminal does not act on it.
    EXPECT_STREQ(error.what(), "invalid session id 'bad\\x1b[2J': it contains a control character");
  }
  try {
    require_valid_id("bad\xff\xc2\x9b" "id", "perch id");
    FAIL() << "accepted an id that is not UTF-8";
  } catch (const ToolError& error) {
    // The byte ff makes the whole id invalid UTF-8, and this is reported ahead of the control
    // character c2 9b that follows. Both bytes of that character are escaped one by one.
    EXPECT_STREQ(error.what(), "invalid perch id 'bad\\xff\\xc2\\x9bid': it is not valid UTF-8");
  }
}

}  // namespace
}  // namespace kiv
