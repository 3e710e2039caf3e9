/*
 * Exercises the fixtures that give each test its own home directory: what a new home contains,
 * that it disappears with its owner, which environment a command for it receives, and what a
 * seeded listener perch looks like. Files are compared byte for byte, and entries are counted so
 * that an unexpected extra file also fails the test.
 */
#include "home/home.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "case/build_config.h"
#include "checks/check.h"
#include "home/kiv_command.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the comparison fails instead of
// throwing.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MakeHome, SeedsOnlyTheClaudeFilesAndIsRemovedWhenReleased) {
  // Declared outside the block so that the path can still be checked after the home is destroyed.
  fs::path path;
  {
    const TestHome home = make_home();
    path = home.path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(slurp(path / ".claude/LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
    EXPECT_EQ(slurp(path / ".claude/settings.json"), claude_settings(KIV_BIN));
    // The braces stand for the end iterator, so the vector collects everything below the home.
    std::vector<fs::path> entries(fs::recursive_directory_iterator(path), {});
    EXPECT_EQ(entries.size(), 3u);  // .claude and its two files
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(MakeHome, IsRemovedAlsoWhenACheckStopsTheTest) {
  fs::path path;
  try {
    const TestHome home = make_home();
    path = home.path();
    // The exception leaves the block and destroys `home` on the way, so the directory is gone
    // before the check below.
    fail("stop");
  } catch (const TestFailure&) {
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(KivCommand, PointsTheToolAtTheHomeWhateverTheSuiteEnvironmentHolds) {
  ::setenv("YRT_HOME", "/somewhere/else", 1);
  const TestHome home = make_home();
  const auto env = kiv_command(home.path()).environment();
  // Matches whole NAME=value entries, not just names.
  const auto has = [&](const std::string& entry) { return std::find(env.begin(), env.end(), entry) != env.end(); };
  EXPECT_TRUE(has("HOME=" + home.path().string()));
  EXPECT_TRUE(has("USERPROFILE=" + home.path().string()));
  EXPECT_TRUE(has("YRT_HOME=" + (home.path() / ".yrt").string()));
  // A new entry merely added beside the inherited one would leave two values for the same name, so
  // the old one must be absent.
  EXPECT_FALSE(has("YRT_HOME=/somewhere/else"));
  EXPECT_EQ(kiv_command(home.path()).program(), KIV_BIN);
}

TEST(MakeListenerPerch, WritesACompletePerchHeldByTheSuite) {
  const TestHome home = make_home();
  make_listener_perch(home.path(), "listone");
  const fs::path perch = home.path() / ".yrt/kivery/listone";
  EXPECT_TRUE(fs::is_directory(perch / "inbox"));
  EXPECT_TRUE(fs::is_empty(perch / "inbox"));
  EXPECT_EQ(fs::file_size(perch / "ready"), 0u);
  // The recorded pid is that of the test process itself, which is running while the perch is in
  // use.
  EXPECT_EQ(slurp(perch / "info.json"),
            R"({"kiv_id":"listone","pid":)" + std::to_string(::getpid()) +
                R"(,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})");
  // Nothing else: kivery, the perch directory, its inbox and two files.
  const std::vector<fs::path> entries(fs::recursive_directory_iterator(home.path() / ".yrt"), {});
  EXPECT_EQ(entries.size(), 5u);
  // Seeding again replaces the files and keeps the inbox.
  write_file(perch / "inbox/keep", "x");
  make_listener_perch(home.path(), "listone");
  // The marker file would be lost if the second call deleted and recreated the directory.
  EXPECT_TRUE(fs::exists(perch / "inbox/keep"));
}

}  // namespace
}  // namespace kivtest
