// The size caps at their edge: a record of exactly the cap is read, one byte
// more is not; a message over the cap is left in the inbox while the
// messages behind it are handed over.
#include <gtest/gtest.h>

#include "kiv_fixture.h"
#include "message_spool.h"
#include "perch_paths.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

class Caps : public KivFixture, public ::testing::Test {};

TEST_F(Caps, ARecordOfExactlyTheCapIsReadAndOneByteMoreIsNot) {
  for (const std::size_t size : {kMaxRecordBytes, kMaxRecordBytes + 1}) {
    SCOPED_TRACE(size);
    const std::string id = size == kMaxRecordBytes ? "atcap" : "overcap";
    const fs::path dir = write_perch(id, id, kGonePid);
    std::string record = R"({"kiv_id":")" + id + R"(","pid":)" + std::to_string(kGonePid) + "}";
    record.resize(size, ' ');  // white space after the JSON is allowed
    write_file(dir / "info.json", record);
    ASSERT_EQ(fs::file_size(dir / "info.json"), size);
  }
  const CommandResult listed = run({"list", "--all", "--verbose"});
  EXPECT_TRUE(has(listed.err, "OFFLINE:atcap")) << listed.err;
  EXPECT_FALSE(has(listed.err, "OFFLINE:atcap pending=0 record-problem")) << listed.err;
  EXPECT_TRUE(has(listed.err, "OFFLINE:overcap pending=0 record-problem")) << listed.err;
}

TEST_F(Caps, AMessageOverTheCapDelaysNoneOfTheOthers) {
  ASSERT_EQ(run({"setup", "bob"}).status, 0);
  for (const char* body : {"first", "too large", "third"}) ASSERT_EQ(run({"deliver", "bob", "alice"}, body).status, 0);
  const std::vector<std::string> names = entries(kivery() / "bob" / "inbox");
  ASSERT_EQ(names.size(), 3u);
  // The middle one grows past what a poller reads (sparse: nothing is written).
  fs::resize_file(kivery() / "bob" / "inbox" / names[1], kMaxSpoolFileBytes + 1);
  const CommandResult polled = run({"poll", "bob", "--once"});
  EXPECT_EQ(polled.status, 0) << polled.err;
  const auto messages = parse_poll_output(polled.out);
  ASSERT_EQ(messages.size(), 2u) << polled.err;
  EXPECT_EQ(messages[0].body, "first");
  EXPECT_EQ(messages[1].body, "third");
  EXPECT_TRUE(has(polled.err, names[1])) << polled.err;
  EXPECT_EQ(entries(kivery() / "bob" / "inbox"), std::vector<std::string>{names[1]});
}

}  // namespace
}  // namespace kiv::testing
