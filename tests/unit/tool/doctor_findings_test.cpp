// What a command refuses, doctor reports: a table of data directories, each
// with one entry that makes deliver, poll or the hook refuse. For each, the
// command's refusal, then doctor's finding and the line that ends its
// report, then doctor --fix: it mends what holds nothing (a lock file, an
// exhausted count with nothing pending) and leaves the rest, saying what a
// person does, without touching it. Foreign entries of .trash are in the
// table too: never followed, and a fix that converges.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// The hook call reads this JSON from standard input, so it travels in Refusal::input. The delivery
// rows send the plain body "x" through the same field.
constexpr const char* kWorkerEvent = R"({"session_id":"s","hook_event_name":"SubagentStart"})";
// This is 2^64 - 1, the largest unsigned 64-bit value, so a count that holds it has no next number
// to give out. The rows that store it expect "is exhausted" from both the command and doctor.
constexpr const char* kLastNumber = "18446744073709551615";

// bob and par, both live (held by this test); `outside` stands for files
// elsewhere that the data directory links to.
struct FindingScene {
  // Members are initialized in declaration order, and bob and par call kiv.write_perch in their
  // initializers, so kiv has to stay above them.
  KivFixture kiv;
  TempDir outside;
  fs::path bob = kiv.write_perch("bob", "bob", KivFixture::own_pid());
  fs::path par = kiv.write_perch("par", "par", KivFixture::own_pid());
  fs::path trash() const { return kiv.data() / ".trash"; }

  // Runs one kiv command on this scene's data directory, with kBound as its time limit. The
  // callers that go on to read the report assert `ended` first, because a call cut off by the
  // limit has no verdict to judge.
  CallResult call(const std::vector<std::string>& args, const std::string& input = "",
                  std::optional<std::string> parent = std::nullopt) const {
    return call_kiv({args, kiv.data(), std::move(parent), std::nullopt, input}, kBound);
  }
};

// A command that the entry makes refuse: its call and what it says.
struct Refusal {
  std::vector<std::string> args;
  std::string input;
  std::optional<std::string> parent;
  // A piece of standard error, matched as a substring. It must appear when the command refuses and
  // be absent when the same call is repeated after a fix.
  std::string says;
};

// One row of the table. `name` becomes part of the gtest name, while `fault` is the sentence
// printed for the parameter.
struct FindingCase {
  const char* name;
  const char* fault;
  std::function<void(FindingScene&)> prepare;
  // Without a refusal the test skips both the first command and its repetition, and the row covers
  // doctor alone.
  std::optional<Refusal> refusal;  // none: no command looks there
  std::string finding;             // in doctor's report, before and after --fix when it stays
  // Picks the whole expected outcome: which closing line doctor prints, and whether --fix exits 0
  // with "no problems remain" or exits 1 with the finding still in its report.
  bool fixed;                      // doctor --fix mends it, and the refused call then succeeds
  // May be null. In a mended row with a refusal, null also asks for the refused call to be
  // repeated, so giving a function here replaces that repetition.
  std::function<void(const FindingScene&)> check_after_fix;
};

// Each row must plant a single fault. A second finding that --fix cannot mend would break a
// `fixed` row's exit status 0, and a mendable one would bring the wrong closing line into a row
// that is left to a person.
const FindingCase kFindingCases[] = {
    {"SequenceWithTwoLinks_LeftToAPerson",
     "a copy of the data directory made with cp -al: .sequence has two links",
     [](FindingScene& s) {
       KivFixture::write_file(s.bob / ".sequence", "00000000000000000005");
       fs::create_hard_link(s.bob / ".sequence", s.outside.path() / "copy-of-sequence");
     },
     Refusal{{"deliver", "bob", "eve"}, "x", std::nullopt, "(see kiv doctor)"},
     ".sequence: has 2 links", false,
     [](const FindingScene& s) {
       // The two checks catch different kinds of change. Replacing .sequence by a rename would
       // drop its link count to 1, while writing it in place would keep both links and show up in
       // the copy outside, which shares the same file.
       EXPECT_EQ(fs::hard_link_count(s.bob / ".sequence"), 2u);
       EXPECT_EQ(read_file(s.outside.path() / "copy-of-sequence"), "00000000000000000005");
     }},
    {"ExhaustedDeliveryCount_FixStartsANewOne",
     "an exhausted delivery count, nothing pending: --fix starts a new one",
     [](FindingScene& s) { KivFixture::write_file(s.bob / ".sequence", kLastNumber); },
     Refusal{{"deliver", "bob", "eve"}, "x", std::nullopt, "is exhausted"},
     ".sequence: is exhausted, so kiv deliver refuses every message to bob", true, nullptr},
    {"ExhaustedDeliveryCountWithAMessagePending_LeftUntilHandedOver",
     "an exhausted delivery count with a message pending: left until it is handed over",
     [](FindingScene& s) {
       KivFixture::write_file(s.bob / ".sequence", kLastNumber);
       // The waiting message is the one difference from the row above, and it turns the expected
       // result from mended to left alone.
       KivFixture::write_file(s.bob / "inbox" / kMessageA, "from:eve\nwaiting");
     },
     Refusal{{"deliver", "bob", "eve"}, "x", std::nullopt, "is exhausted"},
     "kiv poll bob --once hands them over", false,
     [](const FindingScene& s) {
       EXPECT_EQ(read_file(s.bob / ".sequence"), kLastNumber);
       EXPECT_EQ(entries(s.bob / "inbox"), std::vector<std::string>{std::string(kMessageA)});
     }},
    {"ExhaustedWorkerCounter_FixSetsItToTheHighestWorkerInUse",
     "an exhausted worker counter: --fix sets it to the highest worker in use",
     [](FindingScene& s) { KivFixture::write_file(s.par / ".working-counter", kLastNumber); },
     Refusal{{"hook-subagent-start"}, kWorkerEvent, "par", "is exhausted"},
     ".working-counter: is exhausted, so the hook makes no worker of this perch", true, nullptr},
    {"WorkerCounterWithTwoLinks_LeftToAPerson",
     "a worker counter with two links: left to a person",
     [](FindingScene& s) {
       // 3 is an ordinary count, so the refusal must come from the second link and not from the
       // number.
       KivFixture::write_file(s.par / ".working-counter", "3");
       fs::create_hard_link(s.par / ".working-counter", s.outside.path() / "copy-of-counter");
     },
     Refusal{{"hook-subagent-start"}, kWorkerEvent, "par", "links"},
     ".working-counter: has 2 links", false,
     [](const FindingScene& s) { EXPECT_EQ(fs::hard_link_count(s.par / ".working-counter"), 2u); }},
    {"UseLockAnEmptyDirectory_FixMakesItAnew",
     ".use.lock replaced by an empty directory: --fix makes it anew",
     [](FindingScene& s) { fs::create_directory(s.bob / ".use.lock"); },
     Refusal{{"deliver", "bob", "eve"}, "x", std::nullopt, "(see kiv doctor)"},
     ".use.lock: a directory where kiv expects a lock file", true, nullptr},
    {"UseLockADirectoryHoldingAFile_LeftToAPerson",
     ".use.lock replaced by a directory that holds a file: left to a person, the file kept",
     [](FindingScene& s) { KivFixture::write_file(s.bob / ".use.lock" / "notes", "mine"); },
     Refusal{{"deliver", "bob", "eve"}, "x", std::nullopt, "(see kiv doctor)"},
     "it holds entries kiv did not make", false,
     [](const FindingScene& s) { EXPECT_EQ(read_file(s.bob / ".use.lock" / "notes"), "mine"); }},
    {"PollerLockAFifo_FixMakesItAnew",
     ".poller.lock replaced by a FIFO: --fix makes it anew, and the message waiting is handed over",
     [](FindingScene& s) {
       ASSERT_EQ(::mkfifo((s.bob / ".poller.lock").c_str(), 0600), 0);
       // Gives the repeated poll --once a message to hand over once the lock file is a regular one
       // again.
       KivFixture::write_file(s.bob / "inbox" / kMessageA, "from:eve\nwaiting");
     },
     Refusal{{"poll", "bob", "--once"}, "", std::nullopt, "(see kiv doctor)"},
     ".poller.lock: a special file", true, nullptr},
    {"OrphanWorkerWithALinkedPollerLock_RemovedTheTargetKept",
     "an orphan worker whose .poller.lock is a symbolic link: reported and removed, the target kept",
     [](FindingScene& s) {
       // The holder's pid is gone while the parent par is live. After the fix this worker no
       // longer exists, so the row checks the disk itself instead of repeating the poll.
       const fs::path worker = s.kiv.write_perch("par/nested/par-w1", "par-w1", kGonePid, "working");
       KivFixture::write_file(s.outside.path() / "target", "theirs");
       fs::create_symlink(s.outside.path() / "target", worker / ".poller.lock");
     },
     Refusal{{"poll", "par-w1", "--once"}, "", std::nullopt, "(see kiv doctor)"},
     "orphan worker perches detected: par-w1", true,
     [](const FindingScene& s) {
       EXPECT_FALSE(fs::exists(s.par / "nested" / "par-w1"));
       EXPECT_EQ(read_file(s.outside.path() / "target"), "theirs");
     }},
    {"LinkInTrashNamedLikeARemoval_RemovedTheTargetKept",
     "a symbolic link in .trash named like a removal: removed, its target kept",
     [](FindingScene& s) {
       // Creating a symbolic link does not create its parent directory, so .trash has to exist
       // first.
       fs::create_directories(s.trash());
       KivFixture::write_file(s.outside.path() / "elsewhere" / "keep", "theirs");
       fs::create_directory_symlink(s.outside.path() / "elsewhere", s.trash() / "par-w9.1.1");
     },
     std::nullopt, "par-w9.1.1: a symbolic link, not a removal kiv doctor --fix made", true,
     [](const FindingScene& s) {
       // An empty .trash shows that the link itself went, and the next check shows that the
       // removal did not pass through it to the file behind.
       EXPECT_TRUE(entries(s.trash()).empty());
       EXPECT_EQ(read_file(s.outside.path() / "elsewhere" / "keep"), "theirs");
     }},
    {"FileInTrash_LeftToAPerson",
     "a file in .trash: left to a person, untouched",
     [](FindingScene& s) { KivFixture::write_file(s.trash() / "notes.txt", "mine"); },
     std::nullopt, "notes.txt: a regular file, not a removal kiv doctor --fix made; kiv leaves it to you", false,
     [](const FindingScene& s) { EXPECT_EQ(read_file(s.trash() / "notes.txt"), "mine"); }},
    {"TrashedRemovalHoldingAForeignFile_KeptWhole",
     "a directory in .trash named like a removal but holding a file kiv does not make: kept whole",
     [](FindingScene& s) { KivFixture::write_file(s.trash() / "par-w9.1.1" / "keep.txt", "mine"); },
     std::nullopt, "holds keep.txt, which kiv does not make, so it is kept", false,
     [](const FindingScene& s) { EXPECT_EQ(read_file(s.trash() / "par-w9.1.1" / "keep.txt"), "mine"); }},
    {"AgentsALink_ReportedNeverFollowed",
     "agents/ replaced by a symbolic link: reported, never followed",
     [](FindingScene& s) {
       fs::create_directories(s.outside.path() / "agents" / "bob");
       // The link leads to a live context that really exists for bob, so a command that followed
       // it would find a file to read instead of refusing.
       KivFixture::write_file(s.outside.path() / "agents" / "bob" / "live_context.md", "theirs");
       fs::create_directory_symlink(s.outside.path() / "agents", s.kiv.data() / "agents");
     },
     Refusal{{"live", "psyche-download", "bob"}, "", std::nullopt, "(see kiv doctor)"},
     "agents: a symbolic link where kiv expects a directory", false,
     [](const FindingScene& s) { EXPECT_TRUE(fs::is_symlink(s.kiv.data() / "agents")); }},
    {"MessageOverTheSizeCap_ReportOnly",
     "a message over the size cap: report-only, and the closing line promises no fix",
     [](FindingScene& s) {
       // Seeking to 65 MiB and writing one byte gives a file of 68157441 bytes without writing the
       // bytes before it, which keeps the row quick and, where the file system supports holes,
       // small on disk.
       std::ofstream(s.bob / "inbox" / kMessageA, std::ios::binary).seekp(65 * 1024 * 1024) << 'x';
     },
     std::nullopt, "move it away yourself", false,
     [](const FindingScene& s) { EXPECT_TRUE(fs::exists(s.bob / "inbox" / kMessageA)); }},
};

// Test names say enough; gtest would print the bytes otherwise.
void PrintTo(const FindingCase& c, std::ostream* out) { *out << c.fault; }

class DoctorFindings : public ::testing::TestWithParam<FindingCase> {};

// Runs one row on a fresh scene. The steps share that scene and their order matters: the refusal
// and the plain report must see the fault before --fix can mend it, and the repeated command must
// come after.
TEST_P(DoctorFindings, WhatACommandRefusesDoctorReports) {
  const FindingCase& c = GetParam();
  FindingScene scene;
  c.prepare(scene);
  if (c.refusal) {
    const CallResult refused = scene.call(c.refusal->args, c.refusal->input, c.refusal->parent);
    ASSERT_TRUE(refused.ended);
    EXPECT_TRUE(has(refused.err, c.refusal->says)) << refused.err;
    // A refusal must not also report success: the message or worker would then have been made
    // despite the error text.
    EXPECT_FALSE(has(refused.err, "SENT:") || has(refused.err, "WORKER:")) << refused.err;
  }

  const CallResult report = scene.call({"doctor"});
  ASSERT_TRUE(report.ended);
  // Plain doctor exits 1 for mendable and unmendable findings alike; the closing line is what
  // tells them apart.
  EXPECT_EQ(report.status, 1) << report.err;
  EXPECT_TRUE(has(report.err, c.finding)) << report.err;
  // Together with the next check this demands exactly one of the two closing lines, so a report
  // can neither promise a fix that changes nothing nor hide one that would help.
  EXPECT_EQ(has(report.err, "Fix what can be fixed safely ("), c.fixed) << report.err;
  EXPECT_EQ(has(report.err, "kiv doctor --fix changes none of this; each finding above says what to do about it"),
            !c.fixed)
      << report.err;

  const CallResult fix = scene.call({"doctor", "--fix"});
  ASSERT_TRUE(fix.ended);
  if (c.fixed) {
    EXPECT_EQ(fix.status, 0) << fix.err;
    EXPECT_TRUE(has(fix.err, "no problems remain")) << fix.err;
  } else {
    EXPECT_EQ(fix.status, 1) << fix.err;
    // The same text is expected as before the fix, so a finding that stays must not be reworded by
    // the --fix run.
    EXPECT_TRUE(has(fix.err, c.finding)) << fix.err;
  }
  if (c.check_after_fix) c.check_after_fix(scene);
  // For the empty .use.lock directory, for example, this sends "deliver bob eve" again and expects
  // exit status 0 with no "(see kiv doctor)" in its errors.
  if (c.fixed && c.refusal && !c.check_after_fix) {
    const CallResult again = scene.call(c.refusal->args, c.refusal->input, c.refusal->parent);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_FALSE(has(again.err, c.refusal->says)) << again.err;
  }
  // Checks that the fix has converged: a row that ended with 0 must end with 0 again, and one left
  // to a person with 1 again. Where the command was repeated above, this run also sees what that
  // command left behind.
  const CallResult settled = scene.call({"doctor", "--fix"});
  EXPECT_EQ(settled.status, fix.status) << "a second --fix changed its verdict:\n" << settled.err;
}

// gtest accepts only letters, digits and underscores in these names and needs them unique, so a
// new row needs its own `name` in that form; the sentence in `fault` would not do.
INSTANTIATE_TEST_SUITE_P(Table, DoctorFindings, ::testing::ValuesIn(kFindingCases),
                         [](const ::testing::TestParamInfo<FindingCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kiv::testing
