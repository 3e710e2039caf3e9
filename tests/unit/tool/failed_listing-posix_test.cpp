// A listing that fails (EIO here; EACCES for a caller who is not root) is
// never "nothing there": the walks over every perch go on past what they
// cannot list, then exit 1 naming it, and cleanup-session keeps the session
// record it could not honour. The failure is injected with strace on the
// one directory's getdents64, so every other listing works.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "strace_injection.h"
#include "temp_dir.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

struct ListingCase {
  const char* name;
  std::vector<std::string> args;
  fs::path unlisted;             // relative to the data directory
  const char* must_not_say;      // what a command says when it has seen everything
  const char* still_says;        // what it does with what it reached
};

class FailedListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(FailedListing, GoesOnThenFailsNamingWhatItCouldNotList) {
  const ListingCase& c = GetParam();
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir home;
  const fs::path data = home.path() / ".yrt";
  const auto call = [&](std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    return call_kiv({.args = std::move(args), .data = data, .session_id = "s1", .prefix = std::move(prefix)}, kBound);
  };
  // boss (of session s1) with a worker, and bob beside them.
  ASSERT_EQ(call({"setup", "boss"}).status, 0);
  ASSERT_EQ(call({"setup", "bob"}).status, 0);
  ASSERT_EQ(call_kiv({{"hook-subagent-start"}, data, "boss", std::nullopt,
                      R"({"session_id":"s1","hook_event_name":"SubagentStart"})"},
                     kBound)
                .status,
            0);
  ASSERT_TRUE(fs::is_directory(data / "kivery" / "boss" / "nested" / "boss-w1"));
  ASSERT_EQ(call({"setup", "boss"}).status, 0);  // the session names boss again

  std::vector<std::string> prefix = strace_injecting("getdents64:error=EIO");
  prefix.insert(prefix.end(), {"-P", (data / c.unlisted).string()});
  const CallResult run = call(c.args, prefix);
  if (has(run.err, "ptrace")) GTEST_SKIP() << "strace cannot trace here: " << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(has(run.err, "cannot list " + (data / c.unlisted).string() + ": Input/output error")) << run.err;
  EXPECT_TRUE(has(run.err, "could not list 1 place(s) of the data directory")) << run.err;
  EXPECT_FALSE(has(run.err, c.must_not_say)) << run.err;
  EXPECT_TRUE(has(run.err, c.still_says)) << run.err;
  if (c.args[0] == std::string("cleanup-session")) {
    EXPECT_TRUE(fs::exists(data / "sessions" / "s1.json"));
  }
}

const ListingCase kListingCases[] = {
    {"stop_all_kivery", {"stop", "--all"}, "kivery", "STOPPED:all", ""},
    {"stop_all_nested", {"stop", "--all"}, fs::path("kivery") / "boss" / "nested", "STOPPED:all", "STOPPED:bob\n"},
    {"cleanup_session_kivery", {"cleanup-session"}, "kivery", "SESSION_ENDED", ""},
    {"cleanup_session_nested", {"cleanup-session"}, fs::path("kivery") / "boss" / "nested", "SESSION_ENDED",
     "STOPPED:boss\n"},
    {"list_all_kivery", {"list", "--all"}, "kivery", "No perches.", ""},
    {"list_all_nested", {"list", "--all"}, fs::path("kivery") / "boss" / "nested", "No perches.", "ACTIVE:bob\n"},
    {"session_resume_kivery", {"session-resume"}, "kivery", "No perches to resume.", ""},
};

INSTANTIATE_TEST_SUITE_P(Walks, FailedListing, ::testing::ValuesIn(kListingCases),
                         [](const ::testing::TestParamInfo<ListingCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kiv::testing
