// Ids outside ASCII, given as arguments and in the environment, name their
// directories in UTF-8: on Windows the arguments and variables arrive in
// UTF-16 and the directory names go back to UTF-16, never through the ANSI
// code page, so that every command finds the perch that setup made.
#include <gtest/gtest.h>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

struct NonAsciiId {
  const char* name;
  std::string id;
};

void PrintTo(const NonAsciiId& id, std::ostream* out) { *out << id.name; }

class NonAsciiIds : public ::testing::TestWithParam<NonAsciiId> {};

TEST_P(NonAsciiIds, EveryCommandFindsThePerchSetupMade) {
  TempDir home;
  const std::filesystem::path data = home.path() / ".yrt";
  const std::string& id = GetParam().id;
  // A session id outside ASCII, too: it comes from the environment.
  const std::string session = "s\xc3\xa9" "ance-" + id;
  const auto call = [&](std::vector<std::string> args, std::optional<std::string> parent = std::nullopt,
                        std::string input = "") {
    return call_kiv({std::move(args), data, std::move(parent), session, std::move(input)}, 20s);
  };

  const CallResult setup = call({"setup", id});
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(entries(data / "kivery"), std::vector<std::string>{id});
  EXPECT_EQ(entries(data / "sessions"), std::vector<std::string>{session + ".json"});

  const CallResult listed = call({"list", "--all"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(has(listed.err, "ACTIVE:" + id)) << listed.err;
  const CallResult resumable = call({"session-resume"});
  EXPECT_EQ(resumable.status, 0) << resumable.err;
  EXPECT_TRUE(has(resumable.out, id + " holder=")) << resumable.out << resumable.err;

  EXPECT_EQ(call({"deliver", id, "alice"}, std::nullopt, "h\xc3\xa9llo").err, "SENT:" + id + "\n");
  const CallResult poll = call({"poll", id, "--once"});
  EXPECT_EQ(poll.status, 0) << poll.err;
  const auto messages = parse_poll_output(poll.out);
  ASSERT_EQ(messages.size(), 1u) << poll.out << poll.err;
  EXPECT_EQ(messages[0].body, "h\xc3\xa9llo");

  // The hook, with the parent named in KIV_PARENT_ID.
  const CallResult hook = call({"hook-subagent-start"}, id, R"({"hook_event_name":"SubagentStart"})");
  EXPECT_EQ(hook.err, "WORKER:" + id + "-w1\n");
  EXPECT_EQ(entries(data / "kivery" / std::filesystem::path(std::u8string(id.begin(), id.end())) / "nested"),
            std::vector<std::string>{id + "-w1"});
  EXPECT_EQ(call({"deliver", id + "-w1", "alice"}, std::nullopt, "to the worker").err, "SENT:" + id + "-w1\n");
}

INSTANTIATE_TEST_SUITE_P(Ids, NonAsciiIds,
                         ::testing::Values(NonAsciiId{"Latin", "zo\xc3\xab"},
                                           NonAsciiId{"OutsideTheAnsiCodePage", "\xe6\x97\xa5\xe6\x9c\xac"}),
                         [](const ::testing::TestParamInfo<NonAsciiId>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kiv::testing
