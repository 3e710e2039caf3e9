// Standard error that nobody reads (a pipe whose reader has gone): what a
// command does, and its exit status, are the same as with a reader. A
// caller that retries a failed delivery must not send it twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "temp_dir.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

TEST(StandardErrorWithoutReader, DeliverAndTheHookDoTheirWorkAndSaySoInTheirStatus) {
  TempDir home;
  const fs::path data = home.path() / ".yrt";
  ASSERT_EQ(call_kiv({{"setup", "boss"}, data, std::nullopt, std::nullopt, ""}, kBound).status, 0);

  const CallResult deliver =
      call_kiv({.args = {"deliver", "boss", "alice"}, .data = data, .input = "hi", .err = KivStream::unread()}, kBound);
  EXPECT_EQ(deliver.status, 0);
  EXPECT_EQ(entries(data / "kivery" / "boss" / "inbox").size(), 1u);

  const CallResult hook = call_kiv({.args = {"hook-subagent-start"},
                                    .data = data,
                                    .parent_id = "boss",
                                    .input = R"({"session_id":"s","hook_event_name":"SubagentStart"})",
                                    .err = KivStream::unread()},
                                   kBound);
  EXPECT_EQ(hook.status, 0);
  EXPECT_TRUE(fs::is_directory(data / "kivery" / "boss" / "nested" / "boss-w1"));

  // A refusal keeps its own status.
  const CallResult refused =
      call_kiv({.args = {"deliver", "nobody", "alice"}, .data = data, .input = "hi", .err = KivStream::unread()}, kBound);
  EXPECT_EQ(refused.status, 1);
}

}  // namespace
}  // namespace kiv::testing
