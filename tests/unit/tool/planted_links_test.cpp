// Links planted in place of kiv's own directories and files, on every
// platform with every kind of link it has (a junction or symbolic link on
// Windows): nothing outside the data directory is read, written or removed,
// the call ends within its bound, and every message is still there or was
// handed over. A kind of link this machine cannot make is skipped, saying
// why.
#include <gtest/gtest.h>

#include <functional>

#include "fd_io.h"
#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "planted_link.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kRefusal = "is a symbolic link where kiv expects a directory";

struct Scene {
  TempDir home;
  TempDir outside;
  fs::path data = home.path() / ".yrt";
  fs::path kivery = data / "kivery";

  // A perch of a running holder (this test) with one message from alice.
  fs::path perch(const fs::path& dir, std::string_view id) const {
    for (const char* sub : {"inbox", "incoming", "senders"}) fs::create_directories(dir / sub);
    KivFixture::write_file(dir / "ready", "");
    KivFixture::write_file(dir / "info.json", R"({"kiv_id":")" + std::string(id) + R"(","pid":)" +
                                                  std::to_string(KivFixture::own_pid()) +
                                                  R"(,"state":"listener","session_id":"s"})");
    message(dir, kMessageA, "kept for " + std::string(id));
    return dir;
  }
  static void message(const fs::path& perch_dir, std::string_view name, std::string_view body) {
    KivFixture::write_file(perch_dir / "inbox" / name, "from:alice\n" + std::string(body));
  }
};

// The perch "bob" whose inbox is a link to an outside directory with a message in it.
std::string plant_inbox_link(Scene& s, LinkKind kind) {
  const fs::path bob = s.perch(s.kivery / "bob", "bob");
  fs::remove_all(bob / "inbox");
  Scene::message(s.outside.path(), kMessageA, "secret");
  return plant_directory_link(kind, s.outside.path() / "inbox", bob / "inbox");
}

// The perch "bob" is a link to a whole perch outside.
std::string plant_perch_link(Scene& s, LinkKind kind) {
  s.perch(s.outside.path() / "bob", "bob");
  Scene::message(s.outside.path() / "bob", kMessageB, "secret");
  fs::create_directories(s.kivery);
  return plant_directory_link(kind, s.outside.path() / "bob", s.kivery / "bob");
}

// The perch "bob" whose record is a link to a record outside.
std::string plant_record_link(Scene& s, LinkKind) {
  const fs::path bob = s.perch(s.kivery / "bob", "bob");
  fs::remove(bob / "info.json");
  KivFixture::write_file(s.outside.path() / "info.json", R"({"kiv_id":"bob","pid":1,"state":"secret"})");
  return plant_file_link(s.outside.path() / "info.json", bob / "info.json");
}

void expect_refused(const CallResult& r) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_FALSE(has(r.out, "secret")) << r.out;
  EXPECT_TRUE(has(r.err, kRefusal)) << r.err;
}

struct LinkCase {
  const char* name;
  bool per_directory_link_kind;  // otherwise run once
  // Plants the fault; empty, or why this machine cannot.
  std::function<std::string(Scene&, LinkKind)> plant;
  std::vector<std::string> args;
  std::string input;
  std::function<void(const Scene&, const CallResult&)> check;
};

const LinkCase kCases[] = {
    {"NestedLinkedOutside_DoctorFixRemovesNothingThereAndNamesTheLink", true,
     [](Scene& s, LinkKind kind) {
       s.perch(s.kivery / "carol", "carol");
       KivFixture::write_file(s.outside.path() / "carol-w1" / "deep" / "file", "theirs");
       fs::create_directories(s.outside.path() / "anything");
       return plant_directory_link(kind, s.outside.path(), s.kivery / "carol" / "nested");
     },
     {"doctor", "--fix"}, "",
     [](const Scene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1);
       EXPECT_TRUE(has(r.err, (s.kivery / "carol" / "nested").string() + ": a symbolic link")) << r.err;
       EXPECT_EQ(entries(s.kivery / "carol" / "inbox"), std::vector<std::string>{std::string(kMessageA)});
     }},
    {"OrphanWorkerHoldsALinkOutside_DoctorFixRemovesTheLinkNeverWhatIsThere", true,
     [](Scene& s, LinkKind kind) {
       s.perch(s.kivery / "par", "par");
       const fs::path worker = s.kivery / "par" / "nested" / "par-w1";
       for (const char* sub : {"inbox", "incoming"}) fs::create_directories(worker / sub);
       KivFixture::write_file(worker / "info.json", R"({"kiv_id":"par-w1","pid":0,"state":"working"})");
       // Empty, so that removing through the link would take it too.
       fs::create_directories(s.outside.path() / "senders");
       return plant_directory_link(kind, s.outside.path() / "senders", worker / "senders");
     },
     {"doctor", "--fix"}, "",
     [](const Scene& s, const CallResult& r) {
       // Removed with the link itself, or, where the system opens such a
       // link only as its target (wine), kept and named.
       const fs::path worker = s.kivery / "par" / "nested" / "par-w1";
       if (has(r.err, "REMOVED:par-w1")) EXPECT_FALSE(fs::exists(fs::symlink_status(worker))) << r.err;
       else EXPECT_TRUE(has(r.err, "par-w1") && has(r.err, "cannot remove")) << r.err;
       EXPECT_EQ(entries(s.kivery / "par" / "inbox"), std::vector<std::string>{std::string(kMessageA)});
     }},
    {"InboxLinkedOutside_PollNeitherPrintsNorRemovesWhatIsThere", true, plant_inbox_link, {"poll", "bob", "--once"},
     "", [](const Scene&, const CallResult& r) { expect_refused(r); }},
    {"InboxLinkedOutside_DeliverWritesNothingThere", true, plant_inbox_link, {"deliver", "bob", "alice"}, "hello",
     [](const Scene& s, const CallResult& r) {
       expect_refused(r);
       EXPECT_TRUE(entries(s.kivery / "bob" / "senders").empty());
     }},
    {"PerchLinkedOutside_PollRefusesIt", true, plant_perch_link, {"poll", "bob", "--once"}, "",
     [](const Scene&, const CallResult& r) { expect_refused(r); }},
    {"PerchLinkedOutside_StopLeavesItsReadyMarker", true, plant_perch_link, {"stop", "bob"}, "",
     [](const Scene&, const CallResult& r) { expect_refused(r); }},
    {"RecordLinkedOutside_ListNamesTheLinkNotItsTarget", false, plant_record_link, {"list", "--all", "--verbose"}, "",
     [](const Scene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0);
       EXPECT_FALSE(has(r.err, "secret")) << r.err;
       EXPECT_TRUE(has(r.err, "OFFLINE:bob pending=1 record-problem: cannot be read: it is a symbolic link")) << r.err;
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox"), std::vector<std::string>{std::string(kMessageA)});
     }},
    {"RecordLinkedOutside_SetupReplacesTheLinkItself", false, plant_record_link, {"setup", "bob"}, "",
     [](const Scene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_EQ(fs::symlink_status(s.kivery / "bob" / "info.json").type(), fs::file_type::regular);
       EXPECT_TRUE(has(read_file(s.kivery / "bob" / "info.json").value_or(""), R"("kiv_id":"bob")"));
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox"), std::vector<std::string>{std::string(kMessageA)});
     }},
    {"DirectoryNamedLikeAMessage_NamedAndLeftTheNextHandedOver", false,
     [](Scene& s, LinkKind) {
       const fs::path bob = s.perch(s.kivery / "bob", "bob");
       fs::remove(bob / "inbox" / kMessageA);
       fs::create_directories(bob / "inbox" / kMessageA / "inside");
       Scene::message(bob, kMessageB, "after it");
       return std::string();
     },
     {"poll", "bob", "--once"}, "",
     [](const Scene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       const auto messages = parse_poll_output(r.out);
       ASSERT_EQ(messages.size(), 1u) << r.out;
       EXPECT_EQ(messages[0].body, "after it");
       EXPECT_TRUE(has(r.err, std::string(kMessageA))) << r.err;
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox"), std::vector<std::string>{std::string(kMessageA)});
       EXPECT_EQ(entries(s.kivery / "bob" / "inbox" / kMessageA), std::vector<std::string>{"inside"});
     }},
};

struct Param {
  const LinkCase* link_case;
  LinkKind kind;
};

// Test names say enough; gtest would print the bytes otherwise.
void PrintTo(const Param& param, std::ostream* out) { *out << describe(param.kind); }

class PlantedLinks : public ::testing::TestWithParam<Param> {};

TEST_P(PlantedLinks, NothingEscapesNothingHangsNoMessageIsLost) {
  const LinkCase& c = *GetParam().link_case;
  Scene scene;
  const std::string cannot = c.plant(scene, GetParam().kind);
  if (!cannot.empty()) GTEST_SKIP() << cannot;
  const auto outside_before = snapshot(scene.outside.path());
  const CallResult run = call_kiv({c.args, scene.data, std::nullopt, std::nullopt, c.input}, kBound);
  ASSERT_TRUE(run.ended) << "did not end within " << kBound.count() << " s";
  EXPECT_EQ(snapshot(scene.outside.path()), outside_before) << "the outside directory changed";
  c.check(scene, run);
}

std::vector<Param> all_params() {
  std::vector<Param> params;
  for (const LinkCase& c : kCases) {
    if (!c.per_directory_link_kind) {
      params.push_back({&c, LinkKind::symbolic_link});
      continue;
    }
    for (const LinkKind kind : directory_link_kinds()) params.push_back({&c, kind});
  }
  return params;
}

std::string param_name(const ::testing::TestParamInfo<Param>& param) {
  const LinkCase& c = *param.param.link_case;
  if (!c.per_directory_link_kind) return c.name;
  return std::string(c.name) + (param.param.kind == LinkKind::junction ? "_Junction" : "_Symlink");
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedLinks, ::testing::ValuesIn(all_params()), param_name);

}  // namespace
}  // namespace kiv::testing
