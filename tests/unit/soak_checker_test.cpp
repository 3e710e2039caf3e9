// The soak's checker on hand-written histories: no process is started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soak/soak_body.h"
#include "soak/soak_checker.h"

namespace kivtest::soak {
namespace {

const std::string kA = make_body("soak", "s1", 1, std::string("a\0\r\xff", 4));
const std::string kB = make_body("soak", "s1", 2, "second");
const std::string kC = make_body("soak", "s2", 1, "other sender");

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

PollOp polled(std::string out, bool killed = false, bool ended = true) {
  PollOp op;
  op.perch = "soak";
  op.out = std::move(out);
  op.killed = killed;
  op.ended = ended;
  op.kind = ended ? PollKind::Once : PollKind::Final;
  return op;
}

History history(std::vector<SendOp> sends, std::vector<PollOp> polls) {
  History h;
  h.phases = {"calm"};
  h.sends = std::move(sends);
  h.polls = std::move(polls);
  return h;
}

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
  const std::string framed = "__KIV_MESSAGE__ bytes=9\n" + kA + "\n__REPLY_TO__:s1\n";
  const Case cases[] = {
      {"every body once, in any framing", history({sent(kA, "s1", 1), sent(kB, "s1", 2)}, {polled(framed + kB)}), {}},
      {"SENT and never handed over", history({sent(kA, "s1", 1)}, {polled("")}), {K::kLost}},
      {"killed before SENT, never handed over",
       [] {
         SendOp op = sent(kA, "s1", 1, true);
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
         changed[changed.find("second")] = 'S';
         return history({sent(kB, "s1", 2)}, {polled(changed + kB)});
       }(),
       {K::kCorrupted}},
      {"a sender not killed that exits 1",
       [] {
         SendOp op = sent(kA, "s1", 1);
         op.exit_code = 1;
         op.sent_seen = false;
         return history({op}, {});
       }(),
       {K::kSendFailed}},
      {"the last poll --once did not end", history({sent(kA, "s1", 1)}, {polled(kA, true, false)}), {K::kPollDidNotEnd}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinds(check_history(c.history)), c.expected) << c.name;
  }
}

TEST(SoakChecker, CountsInversionsWithoutFailing) {
  const Verdict verdict = check_history(history({sent(kA, "s1", 1), sent(kB, "s1", 2)}, {polled(kB + kA)}));
  EXPECT_TRUE(verdict.passed());
  EXPECT_EQ(verdict.phases[0].inversions, 1u);
  EXPECT_EQ(verdict.inversions, std::vector<std::string>{"s1#1 after s1#2 from once poller 1 of soak"});
}

TEST(SoakBody, PayloadsHoldEveryByteButTheMarkers) {
  std::mt19937_64 random(1);
  const std::string payload = random_payload(random, 100000, Alphabet::Bytes);
  EXPECT_EQ(payload.find('<'), std::string::npos);
  for (const char wanted : {'\0', '\r', '\n', '\xff', '\xc3'}) EXPECT_NE(payload.find(wanted), std::string::npos);
  const std::string output = "x" + make_body("soak", "s9", 3, payload) + "y";
  const std::vector<FoundBody> found = scan_bodies(output);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, FoundBody::State::Whole);
  EXPECT_EQ(found[0].payload, payload);
  EXPECT_TRUE(found[0].sum_matches());
}

}  // namespace
}  // namespace kivtest::soak
