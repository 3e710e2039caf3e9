// The rules of the soak's scenarios where agents meet, with the message
// rules, on hand-written histories: no process is started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soak/soak_body.h"
#include "soak/soak_checker.h"
#include "soak/soak_meeting_checker.h"
#include "soak/soak_meetings.h"

namespace kivtest::soak {
namespace meeting_test {
namespace {

// Depends on its arguments alone, so a case can rebuild in a poll's output the very bytes that
// sent() recorded. The sender comes first here, while make_body takes the target first.
std::string body(const std::string& sender, const std::string& target, std::uint64_t number, std::size_t size = 5) {
  return make_body(target, sender, number, std::string(size, 'x'));
}

// The reference's framing, as one design among others.
std::string framed(const std::string& from, const std::string& text) {
  // `bytes` counts the body only. The sender is named twice, before the body and after it, so a
  // wrong `from` puts a wrong name on both sides.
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

// Turns an accepted send into one that exited 1 without SENT. The text decides the rest:
// "NO_PERCH:b" sets no_perch, while "Could not determine your perch" leaves it false.
SendOp refused(SendOp op, std::string err) {
  op.sent_seen = false;
  op.exit_code = 1;
  // Must come before the next line, which moves the text out of `err`.
  op.no_perch = err.starts_with("NO_PERCH:");
  op.err = std::move(err);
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
  // The label marks the call as a hook, whose output is searched for worker ids.
  op.label = kHookLabel;
  op.err = err;
  return op;
}

History history(Meeting meeting, std::vector<SendOp> sends, std::vector<PollOp> polls, std::vector<CallOp> calls = {}) {
  History h;
  // The phase name is what tells check_history which scenario's rules apply. The same NO_PERCH
  // refusal from b is "send failed" in a Mesh history and nothing in a StaleSetup one.
  h.phases = {MeetingWorkload(meeting).name()};
  h.sends = std::move(sends);
  h.polls = std::move(polls);
  h.calls = std::move(calls);
  return h;
}

// The violations the message rules and the scenario's own rules find.
std::vector<std::string> kinds(const History& h) {
  std::vector<std::string> found;
  for (const Violation& v : check_history(h).violations) found.push_back(v.kind);
  return found;
}

struct Case {
  const char* name;
  History history;
  std::vector<std::string> expected;
};

TEST(SoakMeetings, JudgeWhereAgentsMeet) {
  // A sender is judged from the framing next to its own body. Of three messages from boss, only
  // the middle one is framed as boss-w1, and the right names around it must not hide that: one
  // "sender wrong". Framings that name the sender only before the body, or in quotes, count as
  // well. For worker ids, hooks that print w1, w2 and w2 give one "worker id shared".
  const Case cases[] = {
      {"each perch hands over its own, framed or bare",
       history(Meeting::Mesh, {sent("a", "b", 1), sent("b", "a", 1), sent("c", "a", 1)},
               {polled("b", framed("a", body("a", "b", 1))), polled("a", body("c", "a", 1) + body("b", "a", 1))}),
       {}},
      {"handed over by a perch it was not sent to",
       history(Meeting::Mesh, {sent("a", "b", 1)}, {polled("c", framed("a", body("a", "b", 1)))}),
       {"misrouted", "lost"}},
      {"the framing names another sender",
       history(Meeting::Sessions, {sent("boss", "peer", 1)}, {polled("peer", framed("boss-w1", body("boss", "peer", 1)))}),
       {"sender wrong"}},
      {"neighbours from the true sender do not hide a wrong one",
       history(Meeting::Sessions, {sent("boss", "peer", 1), sent("boss", "peer", 2), sent("boss", "peer", 3)},
               {polled("peer", framed("boss", body("boss", "peer", 1)) + framed("boss-w1", body("boss", "peer", 2)) +
                                   framed("boss", body("boss", "peer", 3)))}),
       {"sender wrong"}},
      {"a framing that names the sender only before each body",
       history(Meeting::Mesh, {sent("a", "p", 1), sent("b", "p", 1)},
               {polled("p", "__REPLY_TO__:a\n" + body("a", "p", 1) + "\n__REPLY_TO__:b\n" + body("b", "p", 1))}),
       {}},
      {"a framing that quotes the sender",
       history(Meeting::Mesh, {sent("a", "p", 1), sent("b", "p", 1)},
               {polled("p", "message from=\"a\", at=1\n" + body("a", "p", 1) + "\n{from='b';}\n" + body("b", "p", 1))}),
       {}},
      {"a quoted sender that is not the sender",
       history(Meeting::Mesh, {sent("a", "p", 1)}, {polled("p", "from=\"b\"\n" + body("a", "p", 1))}), {"sender wrong"}},
      {"NO_PERCH from a perch of the mesh, set up and polled",
       history(Meeting::Mesh, {refused(sent("a", "b", 1), "NO_PERCH:b\n")}, {}), {"send failed"}},
      {"NO_PERCH from a perch the phase did not keep", history(Meeting::StaleSetup, {refused(sent("a", "b", 1), "NO_PERCH:b\n")}, {}), {}},
      {"NO_PERCH from a worker a hook printed",
       history(Meeting::SubAgents, {refused(sent("boss", "boss-w2", 1), "NO_PERCH:boss-w2\n")}, {},
               {hook("WORKER:boss-w2\n")}),
       {"worker answers NO_PERCH"}},
      {"NO_PERCH from a live worker beside doctor",
       history(Meeting::DoctorBeside, {refused(sent("boss", "boss-w1", 1), "NO_PERCH:boss-w1\n")}, {},
               {hook("WORKER:boss-w1\n")}),
       {"live worker removed"}},
      {"two sub-agents given one worker id",
       history(Meeting::SubAgents, {}, {}, {hook("WORKER:boss-w1\n"), hook("WORKER:boss-w2\n"), hook("kiv: x\nWORKER:boss-w2\n")}),
       {"worker id shared"}},
      {"NO_MESSAGES from a reply is the tool's answer",
       [] {
         SendOp op = refused(sent("a", "b", 1), "NO_MESSAGES:b\n");
         // What makes the refusal acceptable is that the send was a reply: NO_MESSAGES answers
         // that there is nothing to reply to, though the call exits 1.
         op.via = SendVia::Reply;
         return history(Meeting::Mesh, {op}, {});
       }(),
       {}},
      {"no perch of its own for a call that leaves out its id",
       [] {
         SendOp op = refused(sent("boss", "peer", 1), "Could not determine your perch: no session record\n");
         // Excuses the refusal because the call left its own id to be worked out. The next case
         // has the same kind of refusal without this flag and is a failed send.
         op.implicit_sender = true;
         return history(Meeting::Sessions, {op}, {});
       }(),
       {}},
      {"the same refusal of a call that names its sender",
       history(Meeting::Sessions, {refused(sent("boss", "peer", 1), "Could not determine your perch\n")}, {}),
       {"send failed"}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(c.history), c.expected) << c.name;
}

// A poller whose reader took 100 bytes and left, messages of `sizes` bytes
// pending, and how many of the last ones a later poller handed over.
History reader_left(const std::vector<std::size_t>& sizes, std::size_t handed_later, bool outlived = false) {
  std::vector<SendOp> sends;
  std::string first_part, later;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SendOp op = sent("r", "rd", i + 1, sizes[i]);
    // The same round on these sends and on the poller below ties the messages to the reader that
    // left; the later poller keeps the default.
    op.reader_round = 1;
    // The first message is the one being written when the reader goes, so only its opening bytes
    // were seen.
    if (i == 0) first_part = op.body.substr(0, 100);
    // Picks the last `handed_later` messages: with 5 sizes and 2 handed later, those at index 3
    // and 4. The count must not exceed the number of sizes, because the unsigned subtraction would
    // wrap and pick none.
    if (i >= sizes.size() - handed_later) later += op.body;
    sends.push_back(std::move(op));
  }
  // A poller that outlived its reader is recorded as killed, since it did not end by itself.
  PollOp left = polled("rd", first_part, outlived);
  left.reader_round = 1;
  return history(Meeting::ReadersLeave, std::move(sends), {left, polled("rd", later)});
}

TEST(SoakMeetings, ReadersThatLeave) {
  // Beyond the message being written, what a Linux pipe holds, 65536 bytes by default, may vanish.
  // In the first case messages 2 and 3 are missing, about 60000 bytes, which is allowed. In the
  // second three are missing, about 90000 bytes, and in the third eleven, about 220000. Either
  // excess gives a single "lost", not one for each message.
  const Case cases[] = {
      {"the message being written and a pipe buffer's worth swallowed", reader_left({20000, 30000, 30000, 4000, 9000}, 2), {}},
      {"more than a pipe buffer swallowed", reader_left({20000, 30000, 30000, 30000, 9000}, 1), {"lost"}},
      {"everything drained into the closed pipe", reader_left(std::vector<std::size_t>(12, 20000), 0), {"lost"}},
      {"a poller that outlives its reader", reader_left({2000, 2000}, 2, true), {"poller outlived its reader"}},
      {"printed whole before the reader left, and again by the next poller",
       [] {
         History h = reader_left({10}, 1);
         // Now the first poller printed the whole body and the later one prints it again. Neither
         // is marked killed, which elsewhere makes a duplicate, but a reader that left excuses the
         // repeat.
         h.polls[0].out = h.sends[0].body;
         return h;
       }(),
       {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(c.history), c.expected) << c.name;
}

TEST(SoakMeetings, ReadWorkerLines) {
  // The marker counts only at the start of a line, so "kiv: x WORKER:no" yields nothing. A CR
  // before the line end is dropped, and a last line without a newline still counts.
  EXPECT_EQ(printed_workers("kiv: x WORKER:no\nWORKER:boss-w3\r\nWORKER:boss-w4"),
            (std::vector<std::string>{"boss-w3", "boss-w4"}));
}

}  // namespace
}  // namespace meeting_test
}  // namespace kivtest::soak
