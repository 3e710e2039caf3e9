// reboot and the live commands: identity resolution, argument shapes, and
// what reaches the Psyche.
#include <gtest/gtest.h>

#include "kiv_fixture.h"
#include "message_spool.h"
#include "perch_under_test.h"
#include "perch_lifecycle.h"
#include "perch_paths.h"
#include "perch_record.h"
#include "process_liveness.h"
#include "session_record.h"
#include "text_pattern.h"

namespace kiv::testing {
namespace {

// The bodies pending for `id`, from `sender`, in arrival order.
std::vector<std::string> bodies(const KivFixture& kiv, std::string_view id, std::string_view sender) {
  // A perch that does not exist gives an empty list, the same as an empty inbox. A test that
  // expects no messages therefore cannot tell the two apart by this result alone.
  const auto perch = locate_perch(kiv.data(), id);
  std::vector<std::string> found;
  if (!perch) return found;
  const auto inbox = Inbox::open(perch->opened);
  for (const std::string& name : inbox->scan().messages) {
    const auto message = inbox->read(name).message;
    // A message that cannot be read is skipped without an error, so the sizes compared in the
    // tests count readable messages of this sender only.
    if (message && message->sender == sender) found.push_back(message->body);
  }
  return found;
}

// Five calls times three sessions give 15 runs, each of which must end in the same refusal. The
// text on standard input is there so that no call can fail merely for lack of a body.
TEST(LiveCommands, WithoutAnyIdentityRefuseWithTheResolutionErrorAndNoUsageText) {
  const std::vector<std::vector<std::string>> calls = {
      {"reboot"}, {"live", "psyche-download"}, {"live", "signoff", "true"}, {"live", "signoff", "false"},
      {"live", "commune"}};
  for (const auto& call : calls) {
    KivFixture kiv;
    // If signoff took its flag for an id, \"true\" would resolve to this perch and the expected
    // error would not appear.
    kiv.write_perch("true", "true", KivFixture::own_pid());  // a perch named like the flag
    // The sessions stand for three ways to have no identity: none set, one without a record, and
    // one that is no plain file name.
    for (const std::optional<std::string>& session : {std::optional<std::string>{}, {"unknown-session"}, {"../x"}}) {
      kiv.session_id = session;
      const CommandResult result = kiv.run(call, "text");
      const std::string shown = call.back() + " with session " + session.value_or("(none)") + ": " + result.err;
      EXPECT_EQ(result.status, 1) << shown;
      EXPECT_TRUE(has(result.err, "Could not determine your perch")) << shown;
      // call[0] is the command word, so the hint must contain \"kiv reboot\" for the first call
      // and \"kiv live\" for the other four.
      EXPECT_TRUE(has(result.err, "kiv " + call[0])) << "hint shows the explicit form: " << shown;
      EXPECT_FALSE(has(result.err, "Usage:") || has(result.err, "usage:")) << shown;
    }
  }
}

// The perch me exists from the start, so the first failure concerns the target me-psyche and not
// the caller. Its text \"first\" must not turn up later, which the count of two messages below
// confirms.
TEST(LiveCommune, DeliversTheTextToThePsycheOfTheResolvedSelf) {
  KivFixture kiv;
  kiv.write_perch("me", "me", KivFixture::own_pid());
  const CommandResult no_psyche = kiv.run({"live", "commune", "me"}, "first");
  EXPECT_EQ(no_psyche.status, 1);
  EXPECT_TRUE(has(no_psyche.err, "NO_PERCH:me-psyche")) << no_psyche.err;

  kiv.write_perch("me-psyche", "me-psyche", KivFixture::own_pid());
  EXPECT_EQ(kiv.run({"live", "commune", "me"}, "did X\nnext Y").err, "SENT:me-psyche\n");
  // From here on the id comes from the session record, so commune without an id must reach the
  // same Psyche with the same sender as the explicit form.
  write_session_record(kiv.data(), "sess", "me");
  kiv.session_id = "sess";
  EXPECT_EQ(kiv.run({"live", "commune"}, "via session").status, 0);

  const auto sent = bodies(kiv, "me-psyche", "me");
  ASSERT_EQ(sent.size(), 2u);
  // The time in the header changes with each run, so only its shape is matched by pattern, and the
  // text after it is checked separately as a suffix. That suffix includes the line break, which
  // must arrive unchanged.
  EXPECT_TRUE(kivtest::partial_match(sent[0], R"(COMMUNE \(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\): )")) << sent[0];
  EXPECT_TRUE(sent[0].ends_with("): did X\nnext Y")) << sent[0];
  EXPECT_TRUE(sent[1].ends_with("): via session")) << sent[1];
}

// The body is valid and the argument shape is right, so the only thing wrong is the id. That makes
// it status 1 with NO_PERCH, in contrast to the status 2 of a wrong argument shape.
TEST(LiveCommune, AnIdWithoutAPerchFailsWithItsOwnErrorNotAUsageText) {
  KivFixture kiv;
  const CommandResult result = kiv.run({"live", "commune", "hello"}, "world");
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has(result.err, "NO_PERCH:hello")) << result.err;
  EXPECT_FALSE(has(result.err, "Usage:") || has(result.err, "usage:")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(kiv.kivery() / "hello")) << "a failed commune creates no perch";
}

// Both true and true-psyche exist, so a flag mistaken for an id would still deliver and exit with
// 0. Only looking into both inboxes shows which identity was used.
TEST(LiveSignoff, TheFlagIsNeverTakenForTheId) {
  KivFixture kiv;
  kiv.write_perch("me", "me", KivFixture::own_pid());
  kiv.write_perch("me-psyche", "me-psyche", KivFixture::own_pid());
  kiv.write_perch("true", "true", KivFixture::own_pid());
  kiv.write_perch("true-psyche", "true-psyche", KivFixture::own_pid());
  write_session_record(kiv.data(), "sess", "me");
  kiv.session_id = "sess";

  EXPECT_EQ(kiv.run({"live", "signoff", "true"}, "wrapping up").status, 0);
  EXPECT_TRUE(bodies(kiv, "true-psyche", "true").empty());
  const auto sent = bodies(kiv, "me-psyche", "me");
  ASSERT_EQ(sent.size(), 1u);
  // The time between the parentheses varies, so the check covers the text before and after it.
  EXPECT_TRUE(sent[0].starts_with("INIT_SIGNOFF (")) << sent[0];
  EXPECT_TRUE(sent[0].ends_with("): wrapping up")) << sent[0];
}

// The inbox holds three messages before the withdrawal: a COMMUNE from me, an INIT_SIGNOFF from
// other and the signoff of me. Only the last has both the right sender and the right kind, so each
// of the other two guards one half of that condition.
TEST(LiveSignoff, FalseWithdrawsOnlyPendingSignoffsOfTheCaller) {
  KivFixture kiv;
  kiv.write_perch("me", "me", KivFixture::own_pid());
  kiv.write_perch("me-psyche", "me-psyche", KivFixture::own_pid());
  const PerchPaths psyche = top_level_perch(kiv.data(), "me-psyche");
  spool_to(psyche, "me", "COMMUNE (2026-01-01T00:00:00Z): keep me", false);
  spool_to(psyche, "other", "INIT_SIGNOFF not mine", false);
  ASSERT_EQ(kiv.run({"live", "signoff", "true", "me"}).status, 0);

  EXPECT_EQ(kiv.run({"live", "signoff", "false", "me"}).err, "SIGNOFF_WITHDRAWN:me\n");
  EXPECT_EQ(bodies(kiv, "me-psyche", "me"), std::vector<std::string>{"COMMUNE (2026-01-01T00:00:00Z): keep me"});
  EXPECT_EQ(bodies(kiv, "me-psyche", "other").size(), 1u);
  // The first withdrawal left nothing to take back, so repeating it gives a different marker
  // instead of reporting success again.
  EXPECT_EQ(kiv.run({"live", "signoff", "false", "me"}).err, "NO_SIGNOFF_PENDING:me\n");
}

// In \"signoff me\" the id stands where the flag belongs, so it is refused and not read as a
// signoff with the flag left out. The last call has one argument too many. All four give status 2,
// while an identity that cannot be resolved gives 1.
TEST(LiveSignoff, AMissingOrWrongFlagIsAUsageErrorNamingTheForm) {
  KivFixture kiv;
  kiv.write_perch("me", "me", KivFixture::own_pid());
  for (const auto& call : {std::vector<std::string>{"live", "signoff"}, {"live", "signoff", "me"},
                           {"live", "signoff", "yes", "me"}, {"live", "signoff", "true", "me", "extra"}}) {
    const CommandResult result = kiv.run(call);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(has(result.err, "kiv live signoff <true|false> [<id>]")) << result.err;
    EXPECT_FALSE(has(result.err, "Usage:") || has(result.err, "usage:")) << result.err;
  }
}

// No perch is written for me in this test, so the command has to work from the saved file alone.
// Having no context is a normal answer: status 0, empty output and a marker on standard error.
TEST(LivePsycheDownload, PrintsTheSavedContextOrSaysThereIsNone) {
  KivFixture kiv;
  const CommandResult none = kiv.run({"live", "psyche-download", "me"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(has(none.err, "NO_CONTEXT:me")) << none.err;

  // The saved text has CRLF line ends and is compared byte for byte, so any line-end translation
  // or trimming on the way out would fail here.
  const std::string saved = "<live-context>\r\n# Live context of me\r\n</live-context>\r\n";
  KivFixture::write_file(kiv.data() / "agents" / "me" / "live_context.md", saved);
  EXPECT_EQ(kiv.run({"live", "psyche-download", "me"}).out, saved);
}

TEST(Reboot, TakesUpTheExistingPerchAgainAndKeepsItsInbox) {
  KivFixture kiv;
  // Rebooting an unknown id must not create the perch it failed to find.
  EXPECT_TRUE(has(kiv.run({"reboot", "nobody"}).err, "NO_PERCH:nobody"));
  EXPECT_FALSE(std::filesystem::exists(kiv.kivery() / "nobody"));

  // The perch starts as not ready and with a message in its inbox, so the test can see that reboot
  // brings it back and does not empty it.
  kiv.write_perch("me", "me", 4294967295, "listener", /*ready=*/false);
  spool_to(top_level_perch(kiv.data(), "me"), "friend", "while you were away", false);
  const CommandResult result = kiv.run({"reboot", "me"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(has(result.err, "REBOOTED:me"));
  EXPECT_EQ(bodies(kiv, "me", "friend").size(), 1u);
  // The holder is the caller of kiv, here this test program's parent.
  if (parent_pid() == 0) GTEST_SKIP() << "this test program's parent has exited (as under wine): no holder";
  // The perch was written with ready=false, so being live now is the work of reboot. The skip
  // above leaves out only this check, as the earlier ones have already run.
  EXPECT_TRUE(perch_is_live(top_level_perch(kiv.data(), "me"))) << "held by the caller of kiv";
}

}  // namespace
}  // namespace kiv::testing
