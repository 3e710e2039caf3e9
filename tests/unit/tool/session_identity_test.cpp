// Whose perch a session record names. A sub-agent and a Psyche wrapper run
// in the agent's environment, KIV_SESSION_ID included: setting up their
// perches must not make them the session's perch, or the agent's calls that
// leave out their id would be signed as theirs. Only an explicit setup of a
// top-level perch points an existing record elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "temp_dir.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

TEST(SessionIdentity, OnlyAnExplicitSetupOfAnAgentsOwnPerchPointsTheSessionAtIt) {
  TempDir home;
  const fs::path data = home.path() / ".yrt";
  const auto call = [&](std::vector<std::string> args, std::string input = "",
                        std::optional<std::string> parent = std::nullopt) {
    return call_kiv({std::move(args), data, std::move(parent), "s1", std::move(input)}, kBound);
  };
  const auto session_perch = [&] {
    const CallResult sent = call({"deliver", "bob"}, "who am I");
    const CallResult got = call_kiv({{"poll", "bob", "--once"}, data, std::nullopt, std::nullopt, ""}, kBound);
    EXPECT_EQ(sent.status, 0) << sent.err;
    const std::string marker = "from=";
    const auto at = got.out.find(marker);
    return at == std::string::npos ? got.out : got.out.substr(at + marker.size(), got.out.find('\n', at) - at - marker.size());
  };
  ASSERT_EQ(call_kiv({{"setup", "bob"}, data, std::nullopt, std::nullopt, ""}, kBound).status, 0);
  ASSERT_EQ(call({"setup", "boss"}).status, 0);
  ASSERT_TRUE(has(call({"hook-subagent-start"}, R"({"session_id":"s1","hook_event_name":"SubagentStart"})", "boss").err,
                  "WORKER:boss-w1"));

  // A worker (nested, and one named like a worker beside its parent) and a
  // Psyche perch, set up as a guide keeps a perch online.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"setup", "boss-w1"},
                                               {"poll", "boss-w1", "--setup", "--once"},
                                               {"setup", "boss-psyche"}, {"setup", "solo-w3"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    if (args[0] == "poll") {
      ASSERT_EQ(call({"deliver", "boss-w1", "boss"}, "wake").status, 0);
    }
    EXPECT_EQ(call(args).status, 0);
    EXPECT_EQ(session_perch(), "boss");
  }
  // poll --setup of a top-level perch leaves an existing record alone...
  ASSERT_EQ(call({"setup", "carol"}).status, 0);
  ASSERT_EQ(call({"setup", "boss"}).status, 0);
  ASSERT_EQ(call({"deliver", "carol", "boss"}, "wake").status, 0);
  EXPECT_EQ(call({"poll", "carol", "--setup", "--once"}).status, 0);
  EXPECT_EQ(session_perch(), "boss");
  // ...and an explicit setup of one points it there.
  EXPECT_EQ(call({"setup", "carol"}).status, 0);
  EXPECT_EQ(session_perch(), "carol");
}

}  // namespace
}  // namespace kiv::testing
