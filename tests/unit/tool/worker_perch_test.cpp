// The sub-agent start hook and doctor: where worker perches go, how they are
// numbered, and which of them doctor calls orphaned.
#include "worker_perch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "kiv_call.h"
#include "kiv_fixture.h"
#include "perch_record.h"

namespace kiv::testing {
namespace {

// Its session_id is the one SetUp records for boss, and it also names the sess.json record that
// leads the hook to its parent when parent_id is unset.
constexpr std::string_view kEvent =
    R"({"session_id":"sess","cwd":".","hook_event_name":"SubagentStart","agent_id":"claude-agent"})";

// Gives a test one live, ready parent, boss, with no workers yet. Whatever nested/ holds later was
// put there by the hook or by the test's own setup.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = kiv_.write_perch("boss", "boss", KivFixture::own_pid(), "listener", true, "sess");
    // The counter holds the last number given out, so 0 makes the first worker boss-w1.
    KivFixture::write_file(parent_ / ".working-counter", "0");
  }
  // Tests compare this with lists in name order, so it relies on entries() returning sorted names.
  std::vector<std::string> workers() const { return entries(parent_ / "nested"); }

  KivFixture kiv_;
  std::filesystem::path parent_;
};

TEST(WorkerNumber, ReadsOnlyWorkerNamesOfTheParent) {
  // 0 means "not a worker of this parent", so real numbers start at 1. Leading zeros are accepted
  // (w007 is 7), while a minus sign, a trailing letter or a longer parent name such as bossy gives
  // 0.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"boss-w1", 1}, {"boss-w12", 12}, {"boss-w007", 7}, {"boss-w", 0},     {"boss-wx", 0},
      {"boss-w1a", 0}, {"boss-x1", 0},  {"boss", 0},       {"bossy-w1", 0}, {"boss-w-1", 0}};
  for (const auto& [name, number] : cases) EXPECT_EQ(worker_number("boss", name), number) << name;
}

TEST_F(HookTest, CreatesANestedWorkerInStateWorkingHeldLikeItsParent) {
  kiv_.parent_id = "boss";
  const CommandResult first = kiv_.run({"hook-subagent-start"}, kEvent);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "WORKER:boss-w1\n");
  kiv_.parent_id.reset();  // now through the event's session record
  KivFixture::write_file(kiv_.data() / "sessions" / "sess.json", R"({"kiv_id":"boss"})");
  // Both ways of finding the parent draw on the same counter, so this worker is number 2.
  EXPECT_EQ(kiv_.run({"hook-subagent-start"}, kEvent).err, "WORKER:boss-w2\n");

  EXPECT_EQ(workers(), (std::vector<std::string>{"boss-w1", "boss-w2"}));
  const ParsedRecord record = read_perch_record(*locate_perch(kiv_.data(), "boss-w1"));
  // Has to stop the test on failure, because std::get below throws when the variant holds the
  // other alternative.
  ASSERT_TRUE(std::holds_alternative<PerchRecord>(record));
  EXPECT_EQ(std::get<PerchRecord>(record).state, "working");
  // SetUp wrote boss with this pid, so the worker is recorded under the same holder as its parent.
  EXPECT_EQ(std::get<PerchRecord>(record).pid, KivFixture::own_pid());
  EXPECT_EQ(std::get<PerchRecord>(record).session_id, "sess");
  EXPECT_TRUE(std::filesystem::exists(parent_ / "nested" / "boss-w1" / "ready"));
  EXPECT_EQ(entries(kiv_.kivery()), std::vector<std::string>{"boss"}) << "never the flat layout";
}

TEST_F(HookTest, NeverReusesANumberThatIsTakenEvenWhenTheCounterWasReset) {
  kiv_.parent_id = "boss";
  // The counter still says 0 and boss-w1 is free, yet the next number has to be 4: the hook goes
  // past the highest worker directory present, not to the first free name.
  kiv_.write_perch("boss/nested/boss-w3", "boss-w3", KivFixture::own_pid(), "working");
  EXPECT_EQ(kiv_.run({"hook-subagent-start"}, kEvent).err, "WORKER:boss-w4\n");
  // With a counter it cannot parse the hook refuses instead of numbering from the directories
  // alone, so only boss-w3 and boss-w4 exist afterwards.
  KivFixture::write_file(parent_ / ".working-counter", "not a number");
  const CommandResult garbled = kiv_.run({"hook-subagent-start"}, kEvent);
  EXPECT_TRUE(has(garbled.err, "could not")) << garbled.err;
  EXPECT_EQ(workers().size(), 2u);
}

TEST_F(HookTest, BadInputCreatesNothingAndSaysWhy) {
  // The marker "could not" stands for input the hook refuses, "no_parent" for acceptable input
  // that leads to no live parent. A row with an empty parent makes the hook go by the event's
  // session_id.
  struct Case {
    const char* what;
    std::optional<std::string> parent;
    std::string event;
    const char* marker;
  };
  const std::vector<Case> cases = {
      {"not JSON", "boss", "SubagentStart", "could not"},
      {"not an object", "boss", "[1,2]", "could not"},
      {"wrong event name", "boss", R"({"hook_event_name":"SubagentStop","session_id":"sess"})", "could not"},
      {"no event name", "boss", R"({"session_id":"sess"})", "could not"},
      {"parent with a slash", "../boss", std::string(kEvent), "could not"},
      {"parent dot-dot", "..", std::string(kEvent), "could not"},
      {"session with a slash", {}, R"({"hook_event_name":"SubagentStart","session_id":"../kivery/boss"})",
       "could not"},
      {"session without a record", {}, std::string(kEvent), "no_parent"},
      {"no parent, no session", {}, R"({"hook_event_name":"SubagentStart"})", "no_parent"},
      {"parent missing", "ghost", std::string(kEvent), "no_parent"},
  };
  for (const Case& c : cases) {
    // Assigning the optional also clears the id left by the row before; otherwise the session rows
    // would be run with that parent.
    kiv_.parent_id = c.parent;
    const CommandResult result = kiv_.run({"hook-subagent-start"}, c.event);
    EXPECT_EQ(result.status, 0) << c.what << ": a host hook must not fail";
    EXPECT_TRUE(has(result.err, c.marker)) << c.what << ": " << result.err;
  }
  EXPECT_TRUE(workers().empty());
  EXPECT_EQ(entries(kiv_.kivery()), std::vector<std::string>{"boss"});
  EXPECT_FALSE(std::filesystem::exists(kiv_.data() / "kivery" / "ghost"));
}

// A parent id that is itself valid can leave no room for "-w<N>": every
// command would refuse the worker's id, so the hook makes none.
TEST_F(HookTest, AParentTooLongForItsWorkerIdsGetsNoWorker) {
  // 128 characters still make a valid id, but "-w1" would bring the worker's to 131.
  const std::string longest(128, 'p');
  kiv_.write_perch(longest, longest, KivFixture::own_pid());
  kiv_.parent_id = longest;
  const CommandResult result = kiv_.run({"hook-subagent-start"}, kEvent);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(has(result.err, "could not create a worker perch: the worker id")) << result.err;
  EXPECT_TRUE(entries(kiv_.kivery() / longest / "nested").empty());
}

TEST_F(HookTest, AParentThatIsNotLiveGetsNoWorker) {
  // Rewrites SetUp's perch with only the pid changed, so the dead holder alone costs boss its
  // worker.
  kiv_.write_perch("boss", "boss", kGonePid, "listener", true, "sess");
  kiv_.parent_id = "boss";
  EXPECT_TRUE(has(kiv_.run({"hook-subagent-start"}, kEvent).err, "no_parent"));
  EXPECT_TRUE(workers().empty());
}

// The real executable, 20 processes at once. The counter's flock keeps their
// numbers apart and the counter monotonic; mkdir refusing a taken name is
// only the second line of defence.
TEST_F(HookTest, ConcurrentHooksForOneParentGetDistinctNumbers) {
  constexpr int kHooks = 20;
  // Standard error goes to null because the numbers are read back from the worker directories, not
  // from the WORKER: lines.
  const KivCall hook{.args = {"hook-subagent-start"},
                     .data = kiv_.data(),
                     .parent_id = "boss",
                     .input = std::string(kEvent),
                     .in = KivStream::file(),
                     .err = KivStream::null()};
  const CallsAtOnce ran = call_kiv_at_once(std::vector<KivCall>(kHooks, hook), std::chrono::seconds(60));
  for (int i = 0; i < kHooks; ++i) {
    EXPECT_EQ(ran.errors[i], "") << "hook " << i << " could not be started";
    EXPECT_TRUE(ran.results[i].ended && ran.results[i].status == 0) << ran.results[i].transcript;
  }

  // The set merges duplicates, so 20 members with 1 as the lowest and 20 as the highest can only
  // be 1 to 20 without a gap. A name that is no worker of boss would count as 0 and fail the check
  // of the lowest.
  std::set<std::uint64_t> numbers;
  for (const std::string& name : workers()) numbers.insert(worker_number("boss", name));
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kHooks));
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint64_t>(kHooks));
  // Without the lock a slow writer could set the counter back.
  EXPECT_EQ(read_file(parent_ / ".working-counter"), std::to_string(kHooks));
}

// Adds one perch for each verdict doctor can reach here: a healthy worker, nested orphans with a
// dead holder or no ready marker, a flat orphan, and a dead agent that is no orphan.
class DoctorTest : public HookTest {
 protected:
  void SetUp() override {
    // Has to run first: it creates boss, which the nested perches belong to, and sets the parent_
    // that workers() reads.
    HookTest::SetUp();
    live_ = kiv_.write_perch("boss/nested/boss-w1", "boss-w1", KivFixture::own_pid(), "working");
    dead_ = kiv_.write_perch("boss/nested/boss-w2", "boss-w2", kGonePid, "working", /*ready=*/false);
    // The holder runs, so the missing ready marker is the only thing that makes this one an
    // orphan.
    unready_ = kiv_.write_perch("boss/nested/boss-w3", "boss-w3", KivFixture::own_pid(), "working", false);
    // Flat perches: an explicit worker, and an agent whose name only looks like one.
    flat_worker_ = kiv_.write_perch("old-w1", "old-w1", kGonePid, "working");
    // Differs from old-w1 in its recorded state: both have a worker-like name and a dead holder,
    // but "listener" keeps this one out of the orphan list.
    agent_ = kiv_.write_perch("crew-w2", "crew-w2", kGonePid, "listener");
  }
  std::filesystem::path live_, dead_, unready_, flat_worker_, agent_;
};

TEST_F(DoctorTest, ReportsOrphansWithoutTouchingAnything) {
  const CommandResult result = kiv_.run({"doctor"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(has(result.err, "orphan worker perches detected: boss-w2, boss-w3, old-w1\n")) << result.err;
  // boss-w2 fails on both counts, so its line has to join the two reasons. The pid is kGonePid
  // printed in decimal.
  EXPECT_TRUE(has(result.err, "boss-w2: holder 4294967295 does not run; no ready marker")) << result.err;
  EXPECT_FALSE(has(result.err, "boss-w1") || has(result.err, "crew-w2")) << result.err;
  for (const auto& dir : {live_, dead_, unready_, flat_worker_, agent_}) EXPECT_TRUE(std::filesystem::exists(dir));
}

// Only nested "<parent>-w<N>" directories are removed: a flat perch may be
// an agent's own, whatever its record says, so it stays reported.
TEST_F(DoctorTest, FixRemovesNestedOrphansOnlyAndItsStatusSaysWhatRemains) {
  const CommandResult fixed = kiv_.run({"doctor", "--fix"});
  EXPECT_EQ(fixed.status, 1) << fixed.err;
  // Matched as one string, so the removals must come in name order with nothing printed between
  // them.
  EXPECT_TRUE(has(fixed.err, "REMOVED:boss-w2\nREMOVED:boss-w3\n")) << fixed.err;
  EXPECT_TRUE(has(fixed.err, "orphan worker perches detected: old-w1\n")) << fixed.err;
  EXPECT_TRUE(std::filesystem::exists(live_ / "info.json"));
  EXPECT_TRUE(std::filesystem::exists(agent_));
  EXPECT_TRUE(std::filesystem::exists(flat_worker_));
  EXPECT_EQ(workers(), std::vector<std::string>{"boss-w1"});

  // Once the last orphan is removed by hand, a second --fix must end with 0, although crew-w2
  // still has a dead holder.
  std::filesystem::remove_all(flat_worker_);
  const CommandResult clean = kiv_.run({"doctor", "--fix"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(has(clean.err, "no problems remain")) << clean.err;
}

TEST_F(DoctorTest, ReportsRecordsThatCannotBeRead) {
  // Cuts the JSON off after the key. crew-w2 went unreported while its record was readable, so the
  // damage alone brings it up.
  KivFixture::write_file(agent_ / "info.json", "{\"kiv_id\":");
  const CommandResult result = kiv_.run({"doctor", "--fix"});
  EXPECT_EQ(result.status, 1);
  // old-w1 alone would already give status 1, so this text is the real proof that the damaged
  // record was noticed.
  EXPECT_TRUE(has(result.err, "perch records that cannot be read: crew-w2")) << result.err;
  EXPECT_TRUE(std::filesystem::exists(agent_)) << "--fix leaves unreadable agent perches to a person";
}

}  // namespace
}  // namespace kiv::testing
