// The soak's checker on hand-written histories: no process is started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soak/soak_body.h"
#include "soak/soak_checker.h"
#include "soak/soak_deferred.h"

namespace kivtest::soak {
namespace {

// The length is given because the payload holds a NUL, at which a plain C string would end: the
// four bytes are 'a', NUL, CR and 0xff.
const std::string kA = make_body("soak", "s1", 1, std::string("a\0\r\xff", 4));
const std::string kB = make_body("soak", "s1", 2, "second");
// Carries number 1 like kA but from another sender, so a message is told apart by its sender and
// number together.
const std::string kC = make_body("soak", "s2", 1, "other sender");

// By default a send that printed SENT and exited 0. A killed one has no exit code but keeps
// sent_seen, so a case about a kill before SENT must clear that flag itself.
SendOp sent(const std::string& body, const std::string& sender, std::uint64_t number, bool killed = false) {
  SendOp op;
  op.target = "soak";
  op.sender = sender;
  op.number = number;
  op.body = body;
  op.killed = killed;
  op.sent_seen = true;
  op.exit_code = killed ? std::nullopt : std::optional<int>(0);
  op.err = "SENT:soak\n";
  return op;
}

// With `ended` false the poll becomes a Final one, the kind whose failure to end the checker
// reports; the other polls are of kind Once.
PollOp polled(std::string out, bool killed = false, bool ended = true) {
  PollOp op;
  op.perch = "soak";
  op.out = std::move(out);
  op.killed = killed;
  op.ended = ended;
  op.kind = ended ? PollKind::Once : PollKind::Final;
  return op;
}

SendOp timed(SendOp op, SendVia via, long long started, long long ended) {
  op.via = via;
  op.started_ms = started;
  op.ended_ms = ended;
  return op;
}

// Starts and ends at the same instant, so a send lies wholly before or after it: a send of 20-30
// ms comes before a stop at 40.
CallOp stop_at(long long at) {
  CallOp op;
  op.label = "stop";
  op.perch = "soak";
  op.outcome = Outcome::Ok;
  op.exit_code = 0;
  op.started_ms = op.ended_ms = at;
  return op;
}

History history(std::vector<SendOp> sends, std::vector<PollOp> polls) {
  History h;
  // A single phase, so a verdict on this history has its counts at phases[0].
  h.phases = {"calm"};
  h.sends = std::move(sends);
  h.polls = std::move(polls);
  return h;
}

// Keeps order and repeats, so an expected list fixes how many violations there are and in which
// order they come, not just which kinds occur.
std::vector<std::string> kinds(const Verdict& verdict) {
  std::vector<std::string> found;
  for (const Violation& v : verdict.violations) found.push_back(v.kind);
  return found;
}

struct Case {
  const char* name;
  History history;
  std::vector<std::string> expected;
};

TEST(SoakChecker, JudgesHistories) {
  namespace K = violation;
  // kA stands inside a header and a trailer, and the first case appends kB bare, so one output
  // mixes both forms and both bodies must be found.
  const std::string framed = "__KIV_MESSAGE__ bytes=9\n" + kA + "\n__REPLY_TO__:s1\n";
  // An empty expected list means the history is accepted. A killed poller may have printed its
  // last body without the message being marked as taken, so that one may come again: after a
  // killed poller printed kA then kC, a second kC is excused and a second kA is not, which gives
  // one kDuplicated.
  const Case cases[] = {
      {"every body once, in any framing", history({sent(kA, "s1", 1), sent(kB, "s1", 2)}, {polled(framed + kB)}), {}},
      {"SENT and never handed over", history({sent(kA, "s1", 1)}, {polled("")}), {K::kLost}},
      {"killed before SENT, never handed over",
       [] {
         SendOp op = sent(kA, "s1", 1, true);
         // Without SENT the message was never promised, so its absence is no loss; the next case
         // keeps the flag and is judged lost.
         op.sent_seen = false;
         return history({op}, {polled("")});
       }(),
       {}},
      {"killed after SENT still counts", history({sent(kA, "s1", 1, true)}, {polled("")}), {K::kLost}},
      {"handed over by two pollers, none killed", history({sent(kA, "s1", 1)}, {polled(kA), polled(kA)}), {K::kDuplicated}},
      {"again after a killed poller's last body", history({sent(kA, "s1", 1)}, {polled(kA, true), polled(kA)}), {}},
      {"a killed poller explains only its last body",
       history({sent(kA, "s1", 1), sent(kC, "s2", 1)}, {polled(kA + kC, true), polled(kA + kC)}),
       {K::kDuplicated}},
      {"cut short by the kill of its poller",
       history({sent(kA, "s1", 1)}, {polled(kA.substr(0, kA.size() - 3), true), polled(kA)}),
       {}},
      {"cut short in a poller that was not killed",
       history({sent(kA, "s1", 1)}, {polled(kA.substr(0, kA.size() - 3)), polled(kA)}),
       {K::kTorn}},
      {"half a body, then the next",
       history({sent(kB, "s1", 2), sent(kC, "s2", 1)}, {polled(kB.substr(0, kB.find(">>") + 4) + "\n" + kC), polled(kB)}),
       {K::kTorn}},
      {"never sent", history({}, {polled(kB)}), {K::kNeverSent}},
      {"bytes differ from those sent",
       [] {
         std::string changed = kB;
         // One payload byte changes while sender, number and length stay, so the copy is still
         // recognised as message 2 and judged corrupted, not never sent. The intact kB after it
         // keeps the message from also being lost.
         changed[changed.find("second")] = 'S';
         return history({sent(kB, "s1", 2)}, {polled(changed + kB)});
       }(),
       {K::kCorrupted}},
      {"a sender not killed that exits 1",
       [] {
         SendOp op = sent(kA, "s1", 1);
         // An exit code of 1 without a kill is a failed send. As SENT is cleared too, the message
         // that no poll hands over adds no kLost.
         op.exit_code = 1;
         op.sent_seen = false;
         return history({op}, {});
       }(),
       {K::kSendFailed}},
      {"the last poll --once did not end", history({sent(kA, "s1", 1)}, {polled(kA, true, false)}), {K::kPollDidNotEnd}},
      {"the last poll --once did not end and handed nothing over",
       history({sent(kA, "s1", 1)}, {polled("", true, false)}), {K::kPollDidNotEnd, K::kLost}},
      {"the last poll --once cut short by the run's time: not judged",
       [] {
         History h = history({sent(kA, "s1", 1)}, {polled("", true, false)});
         // The only difference from the case before; it takes away both the kPollDidNotEnd and the
         // kLost.
         h.polls[0].time_up = true;
         return h;
       }(),
       {}},
      {"handed over by a perch it was not sent to",
       [] {
         History h = history({sent(kA, "s1", 1)}, {polled(kA)});
         // A body at the wrong perch does not count as handed over at the right one, so a single
         // poll gives two violations.
         h.polls[0].perch = "other";
         return h;
       }(),
       {K::kMisrouted, K::kLost}},
      {"refused with NO_PERCH, no SENT: a refusal",
       [] {
         SendOp op = sent(kA, "s1", 1);
         op.exit_code = 1;
         op.sent_seen = false;
         // This flag alone separates an allowed refusal from the failed send above, which has the
         // same exit code and the same missing SENT.
         op.no_perch = true;
         return history({op}, {});
       }(),
       {}},
      {"a deferred message no normal one followed before the stop",
       [] {
         // A deferred message waits for a normal one to the same perch. None came before the stop
         // at 40 ms, so leaving it undelivered is no loss.
         History h = history({timed(sent(kA, "s1", 1), SendVia::SendDeferred, 0, 10)}, {polled("")});
         h.calls = {stop_at(40)};
         return h;
       }(),
       {}},
      {"a deferred message a normal one followed before the stop",
       [] {
         // The normal send of 20-30 ms falls after the deferred one ended at 10 and before the
         // stop at 40, so both messages were due. The poll hands over kC alone, which leaves kA
         // lost.
         History h = history({timed(sent(kA, "s1", 1), SendVia::SendDeferred, 0, 10),
                              timed(sent(kC, "s2", 1), SendVia::Deliver, 20, 30)},
                             {polled(kC)});
         h.calls = {stop_at(40)};
         return h;
       }(),
       {K::kLost}},
      {"a normal message pending at the stop",
       [] {
         // The stop excuses waiting deferred messages only: this normal one was sent by 10 ms and
         // is lost although the stop followed.
         History h = history({timed(sent(kA, "s1", 1), SendVia::Deliver, 0, 10)}, {polled("")});
         h.calls = {stop_at(40)};
         return h;
       }(),
       {K::kLost}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinds(check_history(c.history)), c.expected) << c.name;
  }
}

// A watch of a poller with only deferred messages pending: deferred d1 at
// 0-10 ms, the watch 10-5010 ms, the normal n1 at 5010-5020 ms.
struct WatchCase {
  const char* name;
  std::string out;
  // Each pair is the total number of bytes printed so far and the time in ms, so a second piece is
  // given by the running sum: {normal.size(), 5100}, then {both.size(), 7600}.
  std::vector<std::pair<std::size_t, long long>> arrivals;  // of `out`
  long long poll_ended_ms;
  std::vector<std::string> expected;
  // The last case sets 10, which is also the start of the watch, so the watch is empty and the
  // output at 5 ms lies before it.
  long long watch_ended_ms = 5010;
};

TEST(SoakChecker, DeferredWatchWokenOrLate) {
  const std::string deferred = make_body("deferred", "d1", 1, "later");
  const std::string normal = make_body("deferred", "n1", 1, "now");
  const std::string both = deferred + normal;
  // Both messages are due within 2 s of the normal send, which ends at 5020 ms. Output at 5400 is
  // in time; a deferred body at 7600 is about 2.5 s late and gives one kNotWoken; with no output
  // both messages are late and give two. Output at 2100 or an end at 3000 falls inside the watch
  // of 10-5010 ms, so the poller was woken too early.
  const WatchCase cases[] = {
      {"asleep, then both within 2 s", both, {{both.size(), 5400}}, 5400, {}},
      {"woken by the deferred send", deferred, {{deferred.size(), 2100}}, 2100, {violation::kWokenByDeferred}},
      {"ended during the watch", "", {}, 3000, {violation::kWokenByDeferred}},
      {"the deferred one 2.5 s after the normal one", normal + deferred, {{normal.size(), 5100}, {both.size(), 7600}},
       7600, {violation::kNotWoken}},
      {"neither ever", "", {}, 8100, {violation::kNotWoken, violation::kNotWoken}},
      {"output before the watch began judges nothing", deferred, {{deferred.size(), 5}}, 400, {}, 10},
  };
  for (const WatchCase& c : cases) {
    History h;
    h.phases = {"deferred messages"};
    SendOp d = timed(sent(deferred, "d1", 1), SendVia::SendDeferred, 0, 10);
    SendOp n = timed(sent(normal, "n1", 1), SendVia::Deliver, 5010, 5020);
    // sent() fills in "soak"; the target has to match the perch of the poll and of the watch, and
    // the one the bodies were made for.
    d.target = n.target = "deferred";
    h.sends = {d, n};
    PollOp poll = polled(c.out);
    poll.perch = "deferred";
    // Before the deferred send at 0 ms, so the poller is already waiting when that message
    // arrives.
    poll.started_ms = -500;
    poll.ended_ms = c.poll_ended_ms;
    poll.arrivals = c.arrivals;
    h.polls = {poll};
    CallOp watch;
    watch.label = kWatchLabel;
    watch.perch = "deferred";
    watch.started_ms = 10;
    watch.ended_ms = c.watch_ended_ms;
    h.calls = {watch};
    std::vector<std::string> found;
    for (const Violation& v : check_history(h).violations) {
      // Only the two kinds about waking are compared, since some cases never hand a message over
      // and may earn other violations as well.
      if (v.kind == violation::kWokenByDeferred || v.kind == violation::kNotWoken) found.push_back(v.kind);
    }
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

TEST(SoakChecker, CountsInversionsWithoutFailing) {
  // Message 2 is printed before message 1 of the same sender. That is counted and described, yet
  // passed() stays true.
  const Verdict verdict = check_history(history({sent(kA, "s1", 1), sent(kB, "s1", 2)}, {polled(kB + kA)}));
  EXPECT_TRUE(verdict.passed());
  EXPECT_EQ(verdict.phases[0].inversions, 1u);
  EXPECT_EQ(verdict.inversions, std::vector<std::string>{"s1#1 after s1#2 from once poller 1 of soak"});
}

TEST(SoakBody, TextPayloadsAreValidUtf8OfSeveralScripts) {
  // The seed is fixed, so each run checks the same payload and a failure can be repeated.
  std::mt19937_64 random(2);
  const std::string payload = random_payload(random, 200000, Alphabet::Text);
  EXPECT_EQ(payload.size(), 200000u);
  EXPECT_EQ(payload.find('<'), std::string::npos);
  // Besides the tab and the CR LF pair, the samples are characters of two, three and four UTF-8
  // bytes, so each multi-byte length has to occur.
  for (const std::string_view wanted : {"\t", "\r\n", "\xd0\xbf", "\xe6\xbc\xa2", "\xf0\x9f\x90\xa6"}) {
    EXPECT_NE(payload.find(wanted), std::string::npos) << testing::PrintToString(std::string(wanted));
  }
  EXPECT_EQ(payload.find('\0'), std::string::npos);
  // Every CR comes before an LF; every byte above 0x7f is part of a whole
  // UTF-8 character.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '\r') {
      // For a CR in the last place the index equals size(), where a const string yields NUL; the
      // check then fails without reading out of bounds.
      EXPECT_EQ(payload[i + 1], '\n') << i;
    }
  }
  for (std::size_t i = 0; i < payload.size();) {
    const auto lead = static_cast<unsigned char>(payload[i]);
    // The lead byte gives the length: 0xe6 makes a character of 3 bytes. A continuation byte, 0x80
    // to 0xbf, gives 0.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    // Has to stop the test, since a length of 0 would leave `i` where it is and the loop would
    // never end.
    ASSERT_NE(length, 0u) << "a continuation byte where a character begins, at " << i;
    ASSERT_LE(i + length, payload.size());
    for (std::size_t k = 1; k < length; ++k) {
      // The top two bits of a continuation byte are 10, so masking with 0xc0 must leave 0x80.
      ASSERT_EQ(static_cast<unsigned char>(payload[i + k]) & 0xc0, 0x80) << i;
    }
    i += length;
  }
}

TEST(SoakBody, PayloadsHoldEveryByteButTheMarkers) {
  std::mt19937_64 random(1);
  const std::string payload = random_payload(random, 100000, Alphabet::Bytes);
  EXPECT_EQ(payload.find('<'), std::string::npos);
  for (const char wanted : {'\0', '\r', '\n', '\xff', '\xc3'}) EXPECT_NE(payload.find(wanted), std::string::npos);
  // A stray byte on each side makes the scan find the body inside other output instead of taking
  // the whole string for it.
  const std::string output = "x" + make_body("soak", "s9", 3, payload) + "y";
  const std::vector<FoundBody> found = scan_bodies(output);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, FoundBody::State::Whole);
  EXPECT_EQ(found[0].payload, payload);
  EXPECT_TRUE(found[0].sum_matches());
}

}  // namespace
}  // namespace kivtest::soak
