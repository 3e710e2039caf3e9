// kiv in a sandbox without /proc: a mount namespace with an empty tmpfs on
// /proc, as a chroot or a minimal container has. What /proc would have told
// (whether a holder runs, the descriptor path a watch is set through) is
// asked another way, and an answer that cannot be had never removes a perch
// or refuses a live parent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "temp_dir.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHookEvent = R"({"session_id":"s","hook_event_name":"SubagentStart"})";

// The command line that runs kiv with an empty /proc.
const std::vector<std::string> kWithoutProc{"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                             "mount -t tmpfs none /proc && exec \"$@\"", "sh"};

TEST(WithoutProc, PollHandsOverHookAcceptsALiveParentDoctorKeepsALiveWorker) {
  TempDir home;
  const fs::path data = home.path() / ".yrt";
  const auto call = [&](std::vector<std::string> args, std::optional<std::string> parent, std::string input,
                        const std::vector<std::string>& prefix) {
    return call_kiv(
        {.args = std::move(args), .data = data, .parent_id = std::move(parent), .input = std::move(input), .prefix = prefix},
        kBound);
  };
  // A sanitized kiv reads /proc itself before main, and some machines
  // forbid mount namespaces.
  if (call({"--version"}, std::nullopt, "", kWithoutProc).status != 0)
    GTEST_SKIP() << "kiv cannot run in a mount namespace with an empty /proc here";

  // Set up with /proc: this test process holds boss and, through it, its worker.
  ASSERT_EQ(call({"setup", "boss"}, std::nullopt, "", {}).status, 0);
  ASSERT_EQ(call({"deliver", "boss", "alice"}, std::nullopt, "hello", {}).status, 0);
  const CallResult first = call({"hook-subagent-start"}, "boss", kHookEvent, {});
  ASSERT_TRUE(has(first.err, "WORKER:boss-w1")) << first.err;

  const CallResult fix = call({"doctor", "--fix"}, std::nullopt, "", kWithoutProc);
  EXPECT_FALSE(has(fix.err, "REMOVED")) << fix.err;
  EXPECT_TRUE(fs::is_directory(data / "kivery" / "boss" / "nested" / "boss-w1")) << fix.err;

  const CallResult hook = call({"hook-subagent-start"}, "boss", kHookEvent, kWithoutProc);
  EXPECT_EQ(hook.status, 0);
  EXPECT_TRUE(has(hook.err, "WORKER:boss-w2")) << hook.err;

  const CallResult poll = call({"poll", "boss", "--once"}, std::nullopt, "", kWithoutProc);
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_TRUE(has(poll.out, "from=alice\nhello\n")) << poll.out << poll.err;
}

}  // namespace
}  // namespace kiv::testing
