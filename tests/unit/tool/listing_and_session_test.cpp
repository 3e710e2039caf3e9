// list, session-resume and cleanup-session over seeded data directories.
#include <gtest/gtest.h>

#include "kiv_fixture.h"
#include "message_spool.h"
#include "perch_under_test.h"
#include "perch_paths.h"
#include "session_record.h"

namespace kiv::testing {
namespace {

// The notice goes to standard error with status 0, so a script that reads standard output gets
// nothing and an empty list does not count as a failure. Both forms must give the same exact text,
// since --verbose has no perch to add detail to.
TEST(List, EmptyDataDirectoryGivesOnlyTheHintOnStandardError) {
  KivFixture kiv;
  for (const auto& args : {std::vector<std::string>{"list"}, {"list", "--verbose"}}) {
    const CommandResult result = kiv.run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "No online listeners. Pass --all to include offline.\n");
  }
  // Offline perches alone are still "no online listeners".
  kiv.write_perch("gone", "gone", kGonePid);
  // This perch is written with the same arguments as the active ones in the tests below except for
  // its pid, so the pid alone must make it offline.
  EXPECT_TRUE(has(kiv.run({"list"}).err, "No online listeners."));
}

TEST(List, TerseShowsOnlyTheActiveLineAndVerboseAddsPendingAndRecord) {
  KivFixture kiv;
  kiv.write_perch("listone", "listone", KivFixture::own_pid());
  const CommandResult terse = kiv.run({"list"});
  EXPECT_EQ(terse.status, 0);
  EXPECT_EQ(terse.err, "ACTIVE:listone\n");
  EXPECT_EQ(terse.out, "");

  // The expected text stops right after the started key, because its value differs from run to
  // run.
  const CommandResult verbose = kiv.run({"list", "--verbose"});
  EXPECT_TRUE(has(verbose.err, "ACTIVE:listone pending=0 {\"kiv_id\":\"listone\",\"started\":")) << verbose.err;

  // The message goes straight into the spool, with no kiv command in between, so the step from
  // pending=0 to pending=1 must come from list counting what is on disk.
  spool_to(top_level_perch(kiv.data(), "listone"), "someone", "hi", false);
  EXPECT_TRUE(has(kiv.run({"list", "--verbose"}).err, "pending=1")) << "pending counts the inbox";
}

// idle has the same pid as boss and differs in ready=false, so a running holder is not enough to
// be ACTIVE. boss-w2 has neither a live holder nor the ready state.
TEST(List, AllAddsOfflinePerchesAndWorkersStandUnderTheirParent) {
  KivFixture kiv;
  kiv.write_perch("boss", "boss", KivFixture::own_pid());
  kiv.write_perch("boss/nested/boss-w1", "boss-w1", KivFixture::own_pid(), "working");
  kiv.write_perch("boss/nested/boss-w2", "boss-w2", kGonePid, "working", false);
  kiv.write_perch("idle", "idle", KivFixture::own_pid(), "listener", /*ready=*/false);

  // Comparing the whole text also fixes the layout: parent first, then its workers, each indented
  // by two spaces. Without --all, boss-w2 and idle leave no trace, not even a hint.
  EXPECT_EQ(kiv.run({"list"}).err, "ACTIVE:boss\n  ACTIVE:boss-w1 (worker of boss)\n");
  EXPECT_EQ(kiv.run({"list", "--all"}).err,
            "ACTIVE:boss\n  ACTIVE:boss-w1 (worker of boss)\n  OFFLINE:boss-w2 (worker of boss)\nOFFLINE:idle\n");
}

TEST(List, UnknownOptionIsAUsageErrorNamingTheForm) {
  KivFixture kiv;
  const CommandResult result = kiv.run({"list", "--bogus"});
  EXPECT_NE(result.status, 0);
  EXPECT_TRUE(has(result.err, "kiv list [--all] [--verbose]")) << result.err;
  EXPECT_FALSE(has(result.err, "Usage:") || has(result.err, "usage:")) << result.err;
}

// Each worker perch here shows a different sign of being a worker, and any one of them must be
// enough to leave it out. The psyche perch is left out as well, although it carries none of those
// signs.
TEST(SessionResume, NamesAgentPerchesButNoKindOfWorker) {
  KivFixture kiv;
  EXPECT_EQ(kiv.run({"session-resume"}).status, 0) << "no data directory is nothing to do";

  kiv.write_perch("testbird", "testbird", 999999);
  kiv.write_perch("testbird-w1", "testbird-w1", 999999, "working");         // flat layout
  kiv.write_perch("helper", "helper", 999999, "working");                  // working state alone
  kiv.write_perch("crew-w7", "crew-w7", 999999);                           // worker-form id alone
  kiv.write_perch("testbird/nested/testbird-w2", "testbird-w2", 999999);   // nested alone
  kiv.write_perch("testbird-psyche", "testbird-psyche", 999999);
  const CommandResult result = kiv.run({"session-resume"});
  EXPECT_EQ(result.status, 0);
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
  // output starts with this text.
  EXPECT_EQ(result.out.rfind("testbird holder=", 0), 0u) << result.out;
  // The names are searched as plain substrings, so the list holds only parts that cannot occur in
  // the wanted testbird line.
  for (const char* hidden : {"testbird-w1", "testbird-w2", "helper", "crew-w7", "psyche"})
    EXPECT_FALSE(has(result.out, hidden)) << hidden << " in " << result.out;
}

TEST(CleanupSession, StopsThePerchesOfTheSessionAndRemovesItsRecord) {
  KivFixture kiv;
  EXPECT_EQ(kiv.run({"cleanup-session"}).status, 0) << "no data directory, no session";
  kiv.session_id = "s1";
  // This differs from the call above in having a session id, so the command gets past that
  // question and must then cope with finding nothing on disk.
  EXPECT_EQ(kiv.run({"cleanup-session"}).status, 0) << "no data directory";

  // Two ways lead from a session to a perch: the session id in the perch's own record, as for mine
  // and worker, and the id in the session record, as for named. theirs is reached by neither and
  // must stay untouched.
  const auto mine = kiv.write_perch("mine", "mine", KivFixture::own_pid(), "listener", true, "s1");
  const auto worker = kiv.write_perch("mine/nested/mine-w1", "mine-w1", KivFixture::own_pid(), "working", true, "s1");
  // Named by the session record although its own record says otherwise.
  const auto named = kiv.write_perch("named", "named", KivFixture::own_pid(), "listener", true, "other");
  const auto theirs = kiv.write_perch("theirs", "theirs", KivFixture::own_pid(), "listener", true, "s2");
  write_session_record(kiv.data(), "s1", "named");

  const CommandResult result = kiv.run({"cleanup-session"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The ready file is what tells a running perch from a stopped one here, so its absence is the
  // proof of the stop.
  for (const auto& stopped : {mine, worker, named}) EXPECT_FALSE(std::filesystem::exists(stopped / "ready")) << stopped;
  EXPECT_TRUE(std::filesystem::exists(theirs / "ready"));
  EXPECT_TRUE(std::filesystem::exists(mine / "info.json")) << "stopping keeps the perch";
  EXPECT_FALSE(std::filesystem::exists(session_record_path(kiv.data(), "s1")));
}

TEST(CleanupSession, RefusesASessionIdThatIsNoFileName) {
  KivFixture kiv;
  // The perch carries the session id \"..\", the same as the second id tried below. A cleanup that
  // only compared the strings would find a match and stop it, so the surviving ready file shows
  // that the id was refused first.
  const auto perch = kiv.write_perch("p", "p", KivFixture::own_pid(), "listener", true, "..");
  kiv.session_id = "../p";
  EXPECT_EQ(kiv.run({"cleanup-session"}).status, 1);
  kiv.session_id = "..";
  EXPECT_EQ(kiv.run({"cleanup-session"}).status, 1);
  EXPECT_TRUE(std::filesystem::exists(perch / "ready"));
}

}  // namespace
}  // namespace kiv::testing
