// Where kiv takes who it is and where its data lives from: an id named on
// the command line over the session's record, HOME when YRT_HOME is unset,
// and no holder at all when the process that started kiv has gone.
#include <gtest/gtest.h>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "perch_lifecycle.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

class IdentitySources : public KivFixture, public ::testing::Test {};

// A session's record names the perch of calls that leave their id out; it
// never replaces an id the caller named.
TEST_F(IdentitySources, AnExplicitSenderWinsOverTheSessionRecord) {
  ASSERT_EQ(run({"setup", "bob"}).status, 0);
  session_id = "s1";
  ASSERT_EQ(run({"setup", "boss"}).status, 0);  // the session's perch
  for (const char* command : {"deliver", "send"}) {
    SCOPED_TRACE(command);
    const CommandResult sent = run({command, "bob", "alice"}, "named");
    EXPECT_EQ(sent.status, 0) << sent.err;
  }
  const CommandResult left_out = run({"send", "bob"}, "from the session");
  EXPECT_EQ(left_out.status, 0) << left_out.err;
  session_id.reset();
  const auto messages = parse_poll_output(run({"poll", "bob", "--once"}).out);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].sender, "alice");
  EXPECT_EQ(messages[1].sender, "alice");
  EXPECT_EQ(messages[2].sender, "boss");
}

// pid 1 adopts every orphan and never ends: a parent of 1 is no holder.
TEST(HolderFor, APidOfOneOrLessIsNoHolder) {
  EXPECT_EQ(holder_for(4242), 4242);
  EXPECT_EQ(holder_for(2), 2);
  EXPECT_EQ(holder_for(1), 0);
  EXPECT_EQ(holder_for(0), 0);
  EXPECT_EQ(holder_for(1, 777), 777);
  EXPECT_EQ(holder_for(0, 777), 777);
}

// Every other tool test sets YRT_HOME; here it is left unset, and kiv uses
// $HOME/.yrt.
TEST(DataDirectory, IsDotYrtInHomeWhenYrtHomeIsUnset) {
  TempDir home;
  const auto call = [&](std::vector<std::string> args, std::string input = "") {
    KivCall made{std::move(args)};
    made.input = std::move(input);
    made.home = home.path();
    return call_kiv(made, 20s);
  };
  const CallResult made = call({"setup", "bob"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{".yrt"});
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".yrt" / "kivery" / "bob" / "ready"));
  EXPECT_EQ(call({"deliver", "bob", "alice"}, "through HOME").err, "SENT:bob\n");
  EXPECT_EQ(entries(home.path() / ".yrt" / "kivery" / "bob" / "inbox").size(), 1u);
}

}  // namespace
}  // namespace kiv::testing
