/*
 * Checks how an id leads to a perch directory and when that perch counts as live, using perches
 * written to disk through KivFixture. worker_parent works on the id alone, while locate_perch,
 * scan_perches and perch_is_live depend on what the fixture has written, so each perch is written
 * before it is looked up.
 */
#include "perch_paths.h"

#include <gtest/gtest.h>

#include "kiv_fixture.h"
#include "perch_lifecycle.h"

namespace kiv {
namespace {

using testing::KivFixture;

// Only the last "-w" plus digits is taken off, so "boss-w1-w3" belongs to "boss-w1". Something
// must stand before the suffix and a number must follow it, otherwise there is no parent.
TEST(PerchPaths, WorkerIdsNameTheirParent) {
  const struct {
    const char* id;
    std::optional<std::string> parent;
  } cases[] = {
      {"boss-w1", "boss"},      {"a-b-w12", "a-b"},   {"boss-w1-w3", "boss-w1"},
      {"boss-w", std::nullopt}, {"-w1", std::nullopt}, {"boss-wx", std::nullopt},
      {"boss", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(worker_parent(c.id), c.parent) << c.id;
}

TEST(PerchPaths, LocatesTopLevelAndNestedPerches) {
  KivFixture fixture;
  const auto own = KivFixture::own_pid();
  fixture.write_perch("boss", "boss", own);
  fixture.write_perch("boss/nested/boss-w1", "boss-w1", own, "working");
  fixture.write_perch("boss-w2", "boss-w2", own, "working");  // the older flat layout

  EXPECT_EQ(locate_perch(fixture.data(), "boss")->dir, fixture.kivery() / "boss");
  EXPECT_EQ(locate_perch(fixture.data(), "boss-w1")->dir, fixture.kivery() / "boss/nested/boss-w1");
  EXPECT_EQ(locate_perch(fixture.data(), "boss-w2")->dir, fixture.kivery() / "boss-w2");
  // Two ways to find nothing: "boss-w3" has a parent that exists, "ghost-w1" has not even that.
  EXPECT_FALSE(locate_perch(fixture.data(), "boss-w3"));
  EXPECT_FALSE(locate_perch(fixture.data(), "ghost-w1"));

  std::vector<std::string> ids;
  for (const auto& perch : scan_perches(fixture.data()).perches) ids.push_back(perch.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"boss", "boss-w1", "boss-w2"}));
}

// Liveness needs the ready marker and a holder that runs; a record that
// cannot be read, or names a pid no process can have, is not live.
TEST(PerchPaths, LivenessNeedsReadyAndARunningHolder) {
  KivFixture fixture;
  const struct {
    const char* id;
    long long pid;
    bool ready;
    bool live;
  } cases[] = {
      {"own", KivFixture::own_pid(), true, true}, {"stopped", KivFixture::own_pid(), false, false},
      {"zero", 0, true, false},                   {"minus", -1, true, false},
      {"max32", 4294967295LL, true, false},
  };
  // "stopped" has the same running pid as "own" and differs only in the ready marker. 4294967295
  // would turn into -1 if narrowed to a signed 32-bit pid.
  for (const auto& c : cases) {
    fixture.write_perch(c.id, c.id, c.pid, "listener", c.ready);
    EXPECT_EQ(perch_is_live(*locate_perch(fixture.data(), c.id)), c.live) << c.id;
  }
  // Written first as a perch that would be live, so that the spoiled record alone accounts for the
  // result.
  fixture.write_perch("garbled", "garbled", KivFixture::own_pid());
  KivFixture::write_file(fixture.kivery() / "garbled" / "info.json", "not json");
  EXPECT_FALSE(perch_is_live(*locate_perch(fixture.data(), "garbled")));
}

}  // namespace
}  // namespace kiv
