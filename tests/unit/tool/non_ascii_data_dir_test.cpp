// A data directory whose path is not ASCII: kiv takes YRT_HOME as the
// system gives it (on Windows the UTF-16 environment, not the narrow one in
// the ANSI code page), and setup, deliver and poll all reach it.
#include <gtest/gtest.h>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

TEST(NonAsciiDataDirectory, SetupDeliverAndPollReachIt) {
  TempDir home;
  const std::filesystem::path data = home.path() / std::filesystem::path(u8"données-日本") / ".yrt";
  const auto call = [&](std::vector<std::string> args, std::string input = "") {
    return call_kiv({std::move(args), data, std::nullopt, std::nullopt, std::move(input)}, 20s);
  };
  const CallResult setup = call({"setup", "bob"});
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_TRUE(std::filesystem::is_directory(data / "kivery" / "bob" / "inbox"));
  EXPECT_EQ(call({"deliver", "bob", "alice"}, "h\xc3\xa9llo").err, "SENT:bob\n");
  KivFixture::write_file(data / "kivery" / "bob" / "inbox" / "notes.txt", "not a message");
  const CallResult poll = call({"poll", "bob", "--once"});
  EXPECT_EQ(poll.status, 0) << poll.err;
  // Paths in messages are UTF-8 too.
  EXPECT_NE(poll.err.find("skipping "), std::string::npos) << poll.err;
  EXPECT_NE(poll.err.find("donn\xc3\xa9" "es-\xe6\x97\xa5\xe6\x9c\xac"), std::string::npos) << poll.err;
  const auto messages = parse_poll_output(poll.out);
  ASSERT_EQ(messages.size(), 1u) << poll.out;
  EXPECT_EQ(messages[0].body, "h\xc3\xa9llo");
  EXPECT_EQ(entries(data / "kivery" / "bob" / "inbox"), std::vector<std::string>{"notes.txt"});
}

}  // namespace
}  // namespace kiv::testing
