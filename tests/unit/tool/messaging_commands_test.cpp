// The messaging commands run in-process: markers, exit statuses, identity
// resolution and what each leaves in the data directory.
#include <gtest/gtest.h>

#include "kiv_fixture.h"
#include "message_name.h"
#include "message_spool.h"
#include "poll_output.h"

namespace kiv {
namespace {

using testing::entries;
using testing::KivFixture;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// GoogleTest builds a new object of this class for each TEST_F, so each test gets its own fixture
// and no perch or session id carries over from another.
class Messaging : public ::testing::Test {
 protected:
  // This only builds a path and covers perches directly under kivery(). A worker's inbox lies
  // inside its parent, so the worker test spells out that path itself.
  std::filesystem::path inbox(std::string_view id) const { return fixture.kivery() / id / "inbox"; }
  KivFixture fixture;
};

// The body ends in a line break that must survive the whole way through spool file and poll
// output, which is why it is compared exactly.
TEST_F(Messaging, DeliverSpoolsTheBodyForTheNextPoller) {
  ASSERT_EQ(fixture.run({"setup", "recvr"}).status, 0);
  const auto sent = fixture.run({"deliver", "recvr", "senderid"}, "hello world\n");
  EXPECT_EQ(sent.status, 0);
  EXPECT_TRUE(contains(sent.err, "SENT:recvr")) << sent.err;

  const auto polled = fixture.run({"poll", "recvr", "--once"});
  EXPECT_EQ(polled.status, 0) << polled.err;
  const auto messages = parse_poll_output(polled.out);
  ASSERT_EQ(messages.size(), 1u) << polled.out;
  EXPECT_EQ(messages[0].sender, "senderid");
  EXPECT_EQ(messages[0].body, "hello world\n");
  // Polling takes the message out of the inbox, so a second poll would not hand it over again.
  EXPECT_TRUE(entries(inbox("recvr")).empty());
}

// Both commands get an explicit sender, so identity is settled and the missing target is the only
// reason left to fail.
TEST_F(Messaging, UnknownTargetIsNoPerchAndWritesNothing) {
  for (const char* command : {"deliver", "send"}) {
    const auto result = fixture.run({command, "nosuchid", "fromid"}, "msg\n");
    EXPECT_EQ(result.status, 1) << command;
    EXPECT_TRUE(contains(result.err, "NO_PERCH:nosuchid")) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(fixture.kivery() / "nosuchid"));
}

TEST_F(Messaging, WorkerPerchesAreFoundInsideTheirParent) {
  fixture.write_perch("boss/nested/boss-w1", "boss-w1", KivFixture::own_pid(), "working");
  fixture.write_perch("boss", "boss", KivFixture::own_pid());
  // The caller gives only the worker's id and not its parent, so the lookup has to search the
  // nested directories.
  EXPECT_EQ(fixture.run({"send", "boss-w1", "boss"}, "task").status, 0);
  EXPECT_EQ(entries(fixture.kivery() / "boss/nested/boss-w1/inbox").size(), 1u);
}

// Without an id and without KIV_SESSION_ID the caller's perch is unknown:
// one fixed error, a hint with the explicit form, never a usage text, and
// the target is not even looked up.
TEST_F(Messaging, MissingIdentityIsRefusedBeforeTheTargetIsLookedUp) {
  // targetid exists and sometarget does not, yet both must give the same error. With the target
  // looked up first, sometarget would report NO_PERCH instead.
  ASSERT_EQ(fixture.run({"setup", "targetid"}).status, 0);
  const struct {
    std::vector<std::string> args;
    const char* hint;
  } cases[] = {
      {{"deliver", "targetid"}, "kiv send <to> <from>"},
      {{"deliver", "sometarget"}, "kiv send <to> <from>"},
      {{"send", "sometarget"}, "kiv send <to> <from>"},
      {{"send", "targetid", "--deferred"}, "kiv send <to> <from>"},
      {{"reply", "sometarget"}, "kiv reply <to> <my_id>"},
  };
  for (const auto& c : cases) {
    const auto result = fixture.run(c.args, "body\n");
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_TRUE(contains(result.err, "Could not determine your perch")) << result.err;
    EXPECT_TRUE(contains(result.err, c.hint)) << result.err;
    EXPECT_FALSE(contains(result.err, "NO_PERCH")) << result.err;
    // Leaving off the first letter lets one search catch both \"Usage:\" and \"usage:\".
    EXPECT_FALSE(contains(result.err, "sage:")) << result.err;
    EXPECT_TRUE(result.out.empty());
  }
  // The existing target is the one place where a refused message could have landed.
  EXPECT_TRUE(entries(inbox("targetid")).empty());
}

TEST_F(Messaging, SessionRecordNamesTheCallersPerch) {
  ASSERT_EQ(fixture.run({"setup", "you"}).status, 0);
  // The session id is set only after \"you\" has been set up, so the session is tied to \"me\"
  // alone. Setting it earlier would have let the first setup record \"you\" as well.
  fixture.session_id = "sess-1";
  ASSERT_EQ(fixture.run({"setup", "me"}).status, 0);  // points sessions/sess-1.json at "me"
  // With one id given, it is the target, and the sender has to come from the session record.
  ASSERT_EQ(fixture.run({"send", "you"}, "hi").status, 0);
  const auto polled = fixture.run({"poll", "you", "--once"});
  const auto messages = parse_poll_output(polled.out);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "me");
}

// The sessions fail at different points: no record, cut-off JSON, a well-formed record whose id is
// a path, a session id that is itself a path to an existing file, and one with a control
// character. The caller sees one and the same error for all of them.
TEST_F(Messaging, UnusableSessionsAreResolutionErrors) {
  KivFixture::write_file(fixture.data() / "sessions" / "broken.json", "{\"kiv_id\":");
  KivFixture::write_file(fixture.data() / "sessions" / "escape.json", R"({"kiv_id":"../../etc"})");
  for (const char* session : {"missing", "broken", "escape", "../sessions/broken", "a\nb"}) {
    fixture.session_id = session;
    const auto result = fixture.run({"send", "anyone"}, "x");
    EXPECT_EQ(result.status, 1) << session;
    EXPECT_TRUE(contains(result.err, "Could not determine your perch")) << result.err;
  }
  // The refusal comes before anything is created, so not even the directory for perches may
  // appear.
  EXPECT_FALSE(std::filesystem::exists(fixture.kivery()));
}

// Ids are checked in every role: perch to create, perch to poll or stop, target and sender. In the
// deliver case \"ok\" has no perch either, so \"invalid\" rather than NO_PERCH shows that the form
// of the ids is checked before the lookup.
TEST_F(Messaging, InvalidIdsAreRefusedAndNothingIsWritten) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"setup", "../escape"}, {"setup", ".."}, {"setup", "a/b"}, {"poll", "x/y", "--setup", "--once"},
           {"stop", "..\\x"}, {"deliver", "ok", "bad/sender"}, {"send", "bad\x01", "me"}, {"reply", "to", "."}}) {
    const auto result = fixture.run(args, "x");
    EXPECT_EQ(result.status, 1) << args[0] << " " << args[1];
    EXPECT_TRUE(contains(result.err, "invalid")) << result.err;
  }
  EXPECT_TRUE(entries(fixture.data()).empty());
  // The check before this one sees only entries inside the data directory, so an id that climbed
  // out of it needs a look at the directory above.
  EXPECT_FALSE(std::filesystem::exists(fixture.data().parent_path() / "escape"));
}

TEST_F(Messaging, ReplyNeedsAMessageFromTheTarget) {
  ASSERT_EQ(fixture.run({"setup", "replier"}).status, 0);
  ASSERT_EQ(fixture.run({"setup", "target"}).status, 0);
  // Both perches exist at this point, so the refusal comes only from the missing message. A reply
  // needs an earlier message from its target, not just a valid one.
  const auto early = fixture.run({"reply", "target", "replier"}, "too early");
  EXPECT_EQ(early.status, 1);
  EXPECT_TRUE(contains(early.err, "NO_MESSAGES:target")) << early.err;

  ASSERT_EQ(fixture.run({"deliver", "replier", "target"}, "original message\n").status, 0);
  // Handed over already: the reply is still allowed.
  ASSERT_EQ(fixture.run({"poll", "replier", "--once"}).status, 0);
  // The poll has already emptied the replier's inbox, so permission to reply cannot depend on a
  // message file still pending there.
  const auto replied = fixture.run({"reply", "target", "replier"}, "reply body\n");
  EXPECT_EQ(replied.status, 0);
  EXPECT_TRUE(contains(replied.err, "REPLIED:target")) << replied.err;
  const auto messages = parse_poll_output(fixture.run({"poll", "target", "--once"}).out);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "replier");
  EXPECT_EQ(messages[0].body, "reply body\n");
}

// Nothing delivered is lost by stopping: the inbox stays, later deliveries
// are kept, and setup says what waits.
TEST_F(Messaging, StopKeepsPendingMessages) {
  // \"one\" arrives before the stop and \"two\" while the perch is stopped. The count of 2 after
  // the new setup therefore covers both cases, and the poll must return them in that order.
  ASSERT_EQ(fixture.run({"setup", "p"}).status, 0);
  ASSERT_EQ(fixture.run({"deliver", "p", "a"}, "one").status, 0);
  const auto stopped = fixture.run({"stop", "p"});
  EXPECT_TRUE(contains(stopped.err, "STOPPED:p")) << stopped.err;
  EXPECT_FALSE(std::filesystem::exists(fixture.kivery() / "p" / "ready"));
  ASSERT_EQ(fixture.run({"deliver", "p", "a"}, "two").status, 0);
  // The perch is already stopped here, so this also shows that stopping it again, by way of --all,
  // leaves the inbox alone.
  ASSERT_EQ(fixture.run({"stop", "--all"}).status, 0);

  const auto again = fixture.run({"setup", "p"});
  EXPECT_TRUE(contains(again.err, "READY:p")) << again.err;
  EXPECT_TRUE(contains(again.err, "2 message(s) waiting")) << again.err;
  const auto messages = parse_poll_output(fixture.run({"poll", "p", "--once"}).out);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].body, "one");
  EXPECT_EQ(messages[1].body, "two");
}

// Order does not follow the wall clock. The machine's clock cannot be
// stepped back here, so the step shows as names from before it whose
// number is ahead of the clock: a message pending from then (a name of the
// clock-based form, an hour ahead), and a count an hour ahead. Messages
// sent after the step are handed over after those, in the order sent.
TEST_F(Messaging, DeliveryOrderDoesNotFollowTheWallClock) {
  // Message numbers count nanoseconds: 3600 seconds times 1,000,000,000 gives 3,600,000,000,000.
  constexpr std::uint64_t kHour = 3'600'000'000'000ULL;
  const struct {
    const char* before_the_step;
    bool pending;  // a pending message from before the step, else a count
  } cases[] = {{"a message pending from before the step", true}, {"a count kept before the step", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before_the_step);
    KivFixture kiv;
    ASSERT_EQ(kiv.run({"setup", "recvr"}).status, 0);
    // An hour is far more than the test takes to run, so a delivery numbered by the clock alone
    // would sort before this value and the order check below would fail.
    const std::uint64_t ahead = clock_message_number() + kHour;
    const auto perch = kiv.kivery() / "recvr";
    // A message name begins with its number padded to 20 digits, so the first 20 characters are
    // exactly what the count file holds. For the number 999 that would be seventeen zeros followed
    // by 999.
    if (c.pending) KivFixture::write_file(perch / "inbox" / message_name(ahead, 1, 0, false), "from:early\nearly");
    else KivFixture::write_file(perch / ".sequence", message_name(ahead, 1, 0, false).substr(0, 20));
    for (const char* body : {"one", "two", "three"}) ASSERT_EQ(kiv.run({"deliver", "recvr", "late"}, body).status, 0);

    const auto names = entries(perch / "inbox");
    // The pending case has the early message plus three deliveries, which makes 4. The other case
    // has a count but no file for it, so only the 3 deliveries are there.
    ASSERT_EQ(names.size(), c.pending ? 4u : 3u);
    // The new numbers must go past the value that is ahead and not wait for the clock to catch up.
    // A name without a readable number fails here too, since an empty optional compares less than
    // any value.
    EXPECT_GT(message_number(names.back()), ahead);
    const std::string count = read_file(perch / ".sequence").value_or("");
    EXPECT_EQ(count.size(), 20u) << count;
    // The count must equal the number of the newest message, so the next delivery can continue
    // from it. stoull reads base ten by default, so the leading zeros do not turn the text into an
    // octal number.
    EXPECT_EQ(std::stoull(count), *message_number(names.back()));

    std::vector<std::string> bodies;
    for (const auto& message : parse_poll_output(kiv.run({"poll", "recvr", "--once"}).out)) bodies.push_back(message.body);
    const std::vector<std::string> expected =
        c.pending ? std::vector<std::string>{"early", "one", "two", "three"} : std::vector<std::string>{"one", "two", "three"};
    EXPECT_EQ(bodies, expected);
  }
}

// Arrival order holds over names the count never saw: a message that an
// earlier kiv, still sending to this perch, named by the clock; and a count
// that a crash rolled back (the message on disk, the count not). The count
// is trusted only as far as the clock allows, without listing the inbox.
TEST_F(Messaging, ArrivalOrderHoldsOverNamesTheCountNeverSaw) {
  // The lambdas capture nothing, so they convert to this plain function pointer, and what they
  // need arrives as arguments. An ASSERT inside one returns only from the lambda, not from the
  // test.
  const struct {
    const char* what;
    void (*meanwhile)(const KivFixture& kiv, const std::filesystem::path& perch, std::uint64_t first);
  } cases[] = {
      {"an earlier kiv delivers by the clock",
       [](const KivFixture&, const std::filesystem::path& perch, std::uint64_t) {
         // Writing the file directly leaves .sequence as it was, so the count still stands at the
         // first message. The next delivery has to get past MIDDLE without having been told of it.
         KivFixture::write_file(perch / "inbox" / message_name(clock_message_number(), 4242, 0, false),
                                "from:eve\nMIDDLE");
       }},
      {"a crash rolls the count back past the messages on disk",
       [](const KivFixture& kiv, const std::filesystem::path& perch, std::uint64_t first) {
         ASSERT_EQ(kiv.run({"deliver", "bob", "eve"}, "MIDDLE").status, 0);
         // The count is put one below the number of FIRST while both messages stay on disk. Simply
         // adding one would give LAST the same number as FIRST, and it would then sort ahead of
         // MIDDLE.
         KivFixture::write_file(perch / ".sequence", message_name(first - 1, 1, 0, false).substr(0, 20));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KivFixture kiv;
    ASSERT_EQ(kiv.run({"setup", "bob"}).status, 0);
    ASSERT_EQ(kiv.run({"deliver", "bob", "eve"}, "FIRST").status, 0);
    const auto perch = kiv.kivery() / "bob";
    // The inbox holds only FIRST at this moment, so front() gives its number. Reading it any later
    // could pick up a name written by the step itself.
    c.meanwhile(kiv, perch, *message_number(entries(perch / "inbox").front()));
    ASSERT_EQ(kiv.run({"deliver", "bob", "eve"}, "LAST").status, 0);
    std::vector<std::string> bodies;
    for (const auto& message : parse_poll_output(kiv.run({"poll", "bob", "--once"}).out)) bodies.push_back(message.body);
    // Comparing the whole list catches a lost or repeated message as well as a wrong order.
    EXPECT_EQ(bodies, (std::vector<std::string>{"FIRST", "MIDDLE", "LAST"}));
  }
}

// Stopping something that is not there already has the wanted result, so it is reported as STOPPED
// and not as an error. The command must not create the data directory just to find that out.
TEST_F(Messaging, StopCopesWithAMissingDataDirectory) {
  const auto all = fixture.run({"stop", "--all"});
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(contains(all.err, "STOPPED:all"));
  const auto one = fixture.run({"stop", "nosuchid"});
  EXPECT_TRUE(contains(one.err, "STOPPED:nosuchid"));
  EXPECT_FALSE(std::filesystem::exists(fixture.data()));
}

// Without --setup a mistyped id has to fail at once, since a poller on a newly made perch would
// wait for messages that nobody sends there.
TEST_F(Messaging, PollWithoutSetupNeedsAnExistingPerch) {
  const auto result = fixture.run({"poll", "ghost", "--once"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.err, "NO_PERCH:ghost")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(fixture.kivery() / "ghost"));
}

// Each case breaks the form in its own way: an extra argument, an option that send accepts but
// deliver does not, a missing id, and an id together with --all. Status 2 sets these apart from
// failures such as NO_PERCH, which give 1.
TEST_F(Messaging, UsageErrorsNameTheCommandAndItsForm) {
  const struct {
    std::vector<std::string> args;
    const char* form;
  } cases[] = {
      {{"send", "a", "b", "c"}, "kiv send <to> [<from>] [--deferred]"},
      {{"deliver", "a", "b", "--deferred"}, "kiv deliver <to> [<from>]"},
      {{"poll"}, "kiv poll <id> [--setup] [--once]"},
      {{"stop", "x", "--all"}, "kiv stop <id> | kiv stop --all"},
  };
  for (const auto& c : cases) {
    const auto result = fixture.run(c.args);
    EXPECT_EQ(result.status, 2) << c.form;
    // The colon right after the command name belongs to the error line itself, so this cannot be
    // satisfied by the form that the next check looks for.
    EXPECT_TRUE(contains(result.err, "kiv " + c.args[0] + ":")) << result.err;
    EXPECT_TRUE(contains(result.err, c.form)) << result.err;
    EXPECT_FALSE(contains(result.err, "sage:")) << result.err;
  }
}

}  // namespace
}  // namespace kiv
