// The judge of the soak's scenarios of many perches, on hand-written
// histories: no process is started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soak/soak_body.h"
#include "soak/soak_meeting_checker.h"

namespace kivtest::soak {
namespace meeting_test {
namespace {

std::string body(const std::string& sender, const std::string& target, std::uint64_t number, std::size_t size = 5) {
  return make_body(meeting_tag(sender, target), number, std::string(size, 'x'));
}

// The reference's framing, as one design among others.
std::string framed(const std::string& from, const std::string& text) {
  return "__KIV_MESSAGE__ bytes=" + std::to_string(text.size()) + " deferred=0 from=" + from + "\n" + text +
         "\n__REPLY_TO__:" + from + "\n";
}

SendOp sent(const std::string& sender, const std::string& target, std::uint64_t number, std::size_t size = 5) {
  SendOp op;
  op.sender = sender;
  op.target = target;
  op.number = number;
  op.body = body(sender, target, number, size);
  op.sent_seen = true;
  op.exit_code = 0;
  op.err = "SENT:" + target + "\n";
  return op;
}

SendOp refused(const std::string& sender, const std::string& target, std::uint64_t number) {
  SendOp op = sent(sender, target, number);
  op.sent_seen = false;
  op.exit_code = 1;
  op.err = "NO_PERCH:" + target + "\n";
  return op;
}

PollOp polled(const std::string& perch, std::string out, bool killed = false) {
  PollOp op;
  op.perch = perch;
  op.out = std::move(out);
  op.killed = killed;
  return op;
}

CallOp hook(const std::string& err) {
  CallOp op;
  op.what = "hook-subagent-start";
  op.err = err;
  return op;
}

struct Case {
  const char* name;
  MeetingHistory history;
  std::vector<std::string> expected;
};

MeetingHistory meeting(std::vector<std::pair<SendOp, Refusal>> sends, std::vector<PollOp> polls,
                       std::vector<CallOp> calls = {}) {
  MeetingHistory history;
  history.base.phases = {"mesh"};
  for (auto& [op, refusal] : sends) history.add_send(std::move(op), refusal);
  history.base.polls = std::move(polls);
  history.calls = std::move(calls);
  return history;
}

std::vector<std::string> kinds(const MeetingVerdict& verdict) {
  std::vector<std::string> found;
  for (const MeetingViolation& v : verdict.violations) found.push_back(v.kind);
  return found;
}

TEST(SoakMeetingChecker, JudgesHistories) {
  static constexpr Refusal kAllowed = Refusal::Allowed, kOnline = Refusal::PerchOnline, kWorker = Refusal::WorkerLive;
  const Case cases[] = {
      {"each perch hands over its own, framed or bare",
       meeting({{sent("a", "b", 1), kOnline}, {sent("b", "a", 2), kOnline}, {sent("c", "a", 3), kOnline}},
               {polled("b", framed("a", body("a", "b", 1))), polled("a", body("c", "a", 3) + body("b", "a", 2))}),
       {}},
      {"handed over by a perch it was not sent to",
       meeting({{sent("a", "b", 1), kOnline}}, {polled("c", framed("a", body("a", "b", 1)))}), {"misrouted"}},
      {"the framing names another sender before and after the body",
       meeting({{sent("boss", "peer", 1), kOnline}}, {polled("peer", framed("boss-w1", body("boss", "peer", 1)))}),
       {"sender wrong"}},
      {"neighbours from the true sender do not hide a wrong one",
       meeting({{sent("boss", "peer", 1), kOnline}, {sent("boss", "peer", 2), kOnline}, {sent("boss", "peer", 3), kOnline}},
               {polled("peer", framed("boss", body("boss", "peer", 1)) + framed("boss-w1", body("boss", "peer", 2)) +
                                   framed("boss", body("boss", "peer", 3)))}),
       {"sender wrong"}},
      {"a framing that names the sender only before the body",
       meeting({{sent("a", "p", 1), kOnline}, {sent("b", "p", 2), kOnline}},
               {polled("p", "__REPLY_TO__:a\n" + body("a", "p", 1) + "\n__REPLY_TO__:b\n" + body("b", "p", 2))}),
       {}},
      {"reported sent and handed over by nobody", meeting({{sent("a", "b", 1), kOnline}}, {polled("b", "")}), {"lost"}},
      {"NO_PERCH where the tool may answer so", meeting({{refused("a", "gone", 1), kAllowed}}, {}), {}},
      {"NO_PERCH from a perch set up and polled", meeting({{refused("a", "b", 1), kOnline}}, {}), {"send failed"}},
      {"NO_PERCH from a worker the hook printed", meeting({{refused("boss", "boss-w2", 1), kWorker}}, {}),
       {"worker answers NO_PERCH"}},
      {"NO_PERCH from a live worker beside doctor",
       meeting({{refused("boss", "boss-w2", 1), Refusal::WorkerBesideDoctor}}, {}), {"live worker removed"}},
      {"NO_MESSAGES from a reply is the tool's answer",
       [] {
         SendOp op = sent("a", "b", 1);
         op.via = SendVia::Reply;
         op.sent_seen = false;
         op.exit_code = 1;
         op.err = "NO_MESSAGES:b\n";
         return meeting({{op, kOnline}}, {});
       }(),
       {}},
      {"two pollers of one perch hand one message over",
       meeting({{sent("a", "b", 1), kOnline}}, {polled("b", body("a", "b", 1)), polled("b", body("a", "b", 1))}),
       {"handed over twice"}},
      {"again after the kill of the poller that printed it",
       meeting({{sent("a", "b", 1), kOnline}}, {polled("b", body("a", "b", 1), true), polled("b", body("a", "b", 1))}),
       {}},
      {"two sub-agents given one worker id",
       meeting({}, {}, {hook("WORKER:boss-w1\n"), hook("WORKER:boss-w2\n"), hook("kiv: note\nWORKER:boss-w2\n")}),
       {"worker id shared"}},
      {"one WORKER line each", meeting({}, {}, {hook("WORKER:boss-w1\n"), hook("WORKER:boss-w2\n")}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(check_meetings(c.history)), c.expected) << c.name;
}

// A poller whose reader took `taken` bytes and left, pending messages of
// `sizes` bytes each, and how many of them a later poller handed over.
MeetingHistory reader_left(const std::vector<std::size_t>& sizes, std::size_t handed_later, bool outlived = false) {
  MeetingHistory history;
  history.base.phases = {"readers that leave"};
  std::string first_part, later;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SendOp op = sent("r", "rd", i + 1, sizes[i]);
    if (i == 0) first_part = op.body.substr(0, 100);
    if (i >= sizes.size() - handed_later) later += op.body;
    history.add_send(std::move(op), Refusal::PerchOnline, 1);
  }
  history.base.polls = {polled("rd", first_part), polled("rd", later)};
  history.readers_left.push_back({.poll = 0, .taken = 100, .round = 1, .outlived = outlived, .outlived_for = 5});
  return history;
}

TEST(SoakMeetingChecker, ReadersThatLeave) {
  const Case cases[] = {
      {"the message being written and a pipe buffer's worth swallowed", reader_left({20000, 30000, 30000, 4000, 9000}, 2), {}},
      {"more than a pipe buffer swallowed", reader_left({20000, 30000, 30000, 30000, 9000}, 1), {"lost"}},
      {"everything drained into the closed pipe", reader_left(std::vector<std::size_t>(12, 20000), 0), {"lost"}},
      {"a poller that outlives its reader", reader_left({2000, 2000}, 2, true), {"poller outlived its reader"}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(check_meetings(c.history)), c.expected) << c.name;
  EXPECT_EQ(check_meetings(reader_left({20000, 30000, 30000, 4000, 9000}, 2)).swallowed[0], 3u);
}

TEST(SoakMeetingChecker, ReadsTagsAndWorkerLines) {
  EXPECT_EQ(parse_meeting_tag(meeting_tag("boss-w1", "peer"))->sender, "boss-w1");
  EXPECT_EQ(parse_meeting_tag("a@b")->target, "b");
  for (const char* bad : {"ab", "@b", "a@", "a@b@c"}) EXPECT_FALSE(parse_meeting_tag(bad)) << bad;
  EXPECT_EQ(printed_workers("kiv: x WORKER:no\nWORKER:boss-w3\r\nWORKER:boss-w4"),
            (std::vector<std::string>{"boss-w3", "boss-w4"}));
}

}  // namespace
}  // namespace meeting_test
}  // namespace kivtest::soak
