/*
 * Covers the JSON record of a perch in both directions: parsing text, reading a file and
 * formatting a record. Parsing yields a variant holding either a PerchRecord or a RecordProblem,
 * so bad input is a value to inspect and not an exception. Tests that expect success go through
 * expect_record, which turns a problem into a test failure; the others take the RecordProblem out
 * and check its text.
 */
#include "perch_record.h"

#include "perch_paths.h"
#include "text_pattern.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// The result may refer into `parsed`, which callers pass as a temporary: copy the record, or read
// a member, within the same full expression. On a problem the test is marked failed but goes on
// with an empty record.
const PerchRecord& expect_record(const ParsedRecord& parsed) {
  if (const auto* problem = std::get_if<RecordProblem>(&parsed)) ADD_FAILURE() << problem->what;
  // Static because a reference to it is returned and must outlive the call.
  static const PerchRecord empty;
  const auto* record = std::get_if<PerchRecord>(&parsed);
  return record != nullptr ? *record : empty;
}

TEST(PerchRecord, ReadsBothMemberOrders) {
  const PerchRecord a = expect_record(parse_perch_record(
      R"({"kiv_id":"listone","pid":4242,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})"));
  EXPECT_EQ(a.kiv_id, "listone");
  EXPECT_EQ(a.pid, 4242);
  EXPECT_EQ(a.session_id, "test-session");
  EXPECT_EQ(a.state, "listener");

  // The pid here is too large for a signed 32-bit integer and must come back unchanged.
  const PerchRecord b = expect_record(parse_perch_record(
      R"({"kiv_id":"phase25sweep-w2","started":"2026-05-21T00:00:00Z","mode":"listen","pid":4294967295,"session_id":"phase25-sweep","state":"working"})"));
  EXPECT_EQ(b.kiv_id, "phase25sweep-w2");
  EXPECT_EQ(b.pid, 4294967295);
  EXPECT_EQ(b.started, "2026-05-21T00:00:00Z");
  EXPECT_EQ(b.state, "working");
}

// Only "kiv_id" and "pid" are given, so the state "listener" is the default. A negative pid is
// kept as it is; judging it is left to the liveness check.
TEST(PerchRecord, IgnoresUnknownMembersAndDefaultsOptionalOnes) {
  const PerchRecord record =
      expect_record(parse_perch_record(R"({"future":{"x":[1,2]},"pid":-1,"kiv_id":"x","extra":null})"));
  EXPECT_EQ(record.kiv_id, "x");
  EXPECT_EQ(record.pid, -1);
  EXPECT_EQ(record.state, "listener");
}

// The whole text must be one JSON object, so trailing text is refused even after a complete
// record. The last case joins its NUL on as a character, since a literal would end there, and
// expects the NUL to be named rather than a general JSON error.
TEST(PerchRecord, ReportsMalformedRecords) {
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"kiv_id\":\"x\",\"pid\":1", "not valid JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"pid":1})", "\"kiv_id\" is missing or not a string"},
      {R"({"kiv_id":7,"pid":1})", "\"kiv_id\" is missing or not a string"},
      {R"({"kiv_id":"x"})", "\"pid\" is missing"},
      {R"({"kiv_id":"x","pid":"12"})", "\"pid\" is not an integer"},
      {R"({"kiv_id":"x","pid":1.5})", "\"pid\" is not an integer"},
      {R"({"kiv_id":"x","pid":1,"state":false})", "\"state\" is not a string"},
      {R"({"kiv_id":"x","pid":1} trailing)", "not valid JSON"},
      {std::string(R"({"kiv_id":"x","pid":1})") + '\0' + "\x1b[2J", "it contains a NUL byte"},
  };
  for (const auto& c : cases) {
    const ParsedRecord parsed = parse_perch_record(c.text);
    // Must be an ASSERT: std::get on the next line would throw if the record had parsed.
    ASSERT_TRUE(std::holds_alternative<RecordProblem>(parsed)) << c.text;
    EXPECT_EQ(std::get<RecordProblem>(parsed).what, c.problem) << c.text;
  }
}

// The number is 2^64 - 1, which wraps to -1 in a signed 64-bit integer. The parsed pid must
// instead stay above the 32-bit range.
TEST(PerchRecord, PidsBeyondSixtyFourBitsStayUnusable) {
  const PerchRecord record = expect_record(parse_perch_record(R"({"kiv_id":"x","pid":18446744073709551615})"));
  EXPECT_GT(record.pid, 4294967295);
}

TEST(PerchRecord, MissingFileIsAProblemNotAnException) {
  const ParsedRecord parsed = read_perch_record(PerchPaths{"x", "/nonexistent/kiv/x", "/nonexistent/kiv"});
  ASSERT_TRUE(std::holds_alternative<RecordProblem>(parsed));
  EXPECT_NE(std::get<RecordProblem>(parsed).what.find("cannot be read"), std::string::npos);
}

// Neither mode nor state is set here, so "listen" and "listener" in the expected text come from
// the formatter or the record's defaults.
TEST(PerchRecord, FormatsOneLineInCanonicalOrderAndRoundTrips) {
  PerchRecord record;
  record.kiv_id = "listone";
  record.pid = 4242;
  record.started = "2026-01-01T00:00:00Z";
  record.session_id = "test-session";
  const std::string text = format_perch_record(record);
  EXPECT_EQ(text,
            R"({"kiv_id":"listone","pid":4242,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})");
  EXPECT_EQ(expect_record(parse_perch_record(text)).pid, 4242);
}

// Quotes, backslashes and control bytes are escaped; bytes that are not
// UTF-8 become U+FFFD rather than a record that cannot be written.
TEST(PerchRecord, FormatsAnyTextAsValidJson) {
  PerchRecord record;
  record.kiv_id = "x";
  record.pid = -7;
  record.session_id = "a\"b\\c\n\x01\xff";
  const std::string text = format_perch_record(record);
  EXPECT_NE(text.find(R"("pid":-7,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("session_id":"a\"b\\c\n\u0001)" "\xEF\xBF\xBD\""), std::string::npos) << text;
  // The round trip is not exact for such text: the single byte FF was written as U+FFFD and reads
  // back as the three bytes EF BF BD.
  const PerchRecord read = expect_record(parse_perch_record(text));
  EXPECT_EQ(read.pid, -7);
  EXPECT_EQ(read.session_id, "a\"b\\c\n\x01\xEF\xBF\xBD");
}

TEST(PerchRecord, TimestampIsUtcToTheSecond) {
  // Only the shape is checked, so the test does not depend on the clock.
  EXPECT_TRUE(kivtest::full_match(utc_timestamp_now(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

}  // namespace
}  // namespace kiv
