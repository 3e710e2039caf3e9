// One bound for how deep workers nest: the hook makes no worker deeper than
// the walks over every perch go, and doctor reports a nested/ below that
// bound as kiv's own, never as something to move away or remove.
#include <gtest/gtest.h>

#include "kiv_fixture.h"

namespace kiv::testing {
namespace {

constexpr std::string_view kStartEvent = R"({"hook_event_name":"SubagentStart","session_id":"s1"})";

class WorkerDepth : public KivFixture, public ::testing::Test {
 protected:
  // The chain a, a-w1, a-w1-w1, ... down to `level`, every one live (held
  // by this test's process): the id and the directory of the deepest.
  std::pair<std::string, std::filesystem::path> chain(int level) const {
    std::string id = "a";
    std::filesystem::path relative = id;
    write_perch(relative, id, own_pid());
    for (int i = 1; i <= level; ++i) {
      id += "-w1";
      relative = relative / "nested" / id;
      write_perch(relative, id, own_pid(), "working");
    }
    return {id, kivery() / relative};
  }
};

TEST_F(WorkerDepth, TheHookMakesWorkersDownToTheBoundAndTheWalksReachThem) {
  const auto [parent, dir] = chain(7);
  parent_id = parent;
  const CommandResult hook = run({"hook-subagent-start"}, kStartEvent);
  EXPECT_EQ(hook.status, 0);
  EXPECT_EQ(hook.err, "WORKER:" + parent + "-w1\n");
  parent_id.reset();
  const CommandResult listed = run({"list", "--all"});
  EXPECT_TRUE(has(listed.err, "ACTIVE:" + parent + "-w1")) << listed.err;
  EXPECT_FALSE(has(listed.err, "skipping")) << listed.err;
}

TEST_F(WorkerDepth, TheHookRefusesAWorkerDeeperThanTheWalksGo) {
  const auto [parent, dir] = chain(8);
  parent_id = parent;
  const CommandResult hook = run({"hook-subagent-start"}, kStartEvent);
  EXPECT_EQ(hook.status, 0);
  EXPECT_TRUE(has(hook.err, "kiv hook-subagent-start: could not create a worker perch: the perch '" + parent +
                                "' is a worker nested 8 levels deep"))
      << hook.err;
  EXPECT_FALSE(has(hook.err, "WORKER:")) << hook.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "nested"));
}

TEST_F(WorkerDepth, DoctorNeverAdvisesRemovingWorkersBelowTheBound) {
  // Made by hand, or by a kiv that had no bound: a level-9 worker with a message.
  const auto [parent, dir] = chain(8);
  write_perch(std::filesystem::relative(dir, kivery()) / "nested" / (parent + "-w1"), parent + "-w1", own_pid(),
              "working");
  write_file(dir / "nested" / (parent + "-w1") / "inbox" / "00000000000000000001.msg", "kept");
  const CommandResult doctor = run({"doctor"});
  EXPECT_TRUE(has(doctor.err, "workers nested deeper than kiv follows:")) << doctor.err;
  EXPECT_TRUE(has(doctor.err, (dir / "nested").string())) << doctor.err;
  EXPECT_FALSE(has(doctor.err, "entries kiv does not follow or use")) << doctor.err;
  EXPECT_FALSE(has(doctor.err, "remove")) << doctor.err;
  const CommandResult fix = run({"doctor", "--fix"});
  EXPECT_TRUE(std::filesystem::exists(dir / "nested" / (parent + "-w1") / "inbox" / "00000000000000000001.msg"))
      << fix.err;
}

}  // namespace
}  // namespace kiv::testing
