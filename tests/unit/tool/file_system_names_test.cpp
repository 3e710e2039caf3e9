// Ids that a file system cannot hold as they are written: device names and
// a trailing dot are refused on every system before anything is made, and
// where the file system folds case an id is never taken for the perch of
// another spelling.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kiv_call.h"
#include "kiv_fixture.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

// Runs kiv against a data directory inside a fresh temporary home and judges it by exit status,
// error text and what is left on disk. The parameterized test gives each bad id to setup and then
// to deliver, and afterwards expects an empty kivery directory. The case-folding test sets up Bob,
// repeats the commands as bob, and picks its expectations by probing the file system the home
// lives on. Where case folds, bob must be refused and Bob left as it was; elsewhere the two must
// be separate perches.
struct RefusedName {
  const char* name;
  std::string id;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name where
// it would otherwise dump the struct's bytes.
void PrintTo(const RefusedName& refused, std::ostream* out) { *out << refused.name; }

class NamesNoFileSystemHolds : public ::testing::TestWithParam<RefusedName> {};

TEST_P(NamesNoFileSystemHolds, AreRefusedBeforeAnythingIsMade) {
  TempDir home;
  const std::filesystem::path data = home.path() / ".yrt";
  const std::string& id = GetParam().id;
  const auto call = [&](std::vector<std::string> args, std::string input = "") {
    return call_kiv({std::move(args), data, std::nullopt, std::nullopt, std::move(input)}, 20s);
  };
  const CallResult setup = call({"setup", id});
  EXPECT_EQ(setup.status, 1) << setup.err;
  EXPECT_TRUE(has(setup.err, "invalid perch id '" + id + "': ")) << setup.err;
  const CallResult deliver = call({"deliver", id, "alice"}, "hello");
  EXPECT_EQ(deliver.status, 1) << deliver.err;
  EXPECT_TRUE(has(deliver.err, "invalid target perch id '" + id + "': ")) << deliver.err;
  // Looked at after both commands, so a directory left by either one would show up here.
  EXPECT_EQ(entries(data / "kivery"), std::vector<std::string>{});
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// an id such as con.txt cannot name its own row.
INSTANTIATE_TEST_SUITE_P(Names, NamesNoFileSystemHolds,
                         ::testing::Values(RefusedName{"Con", "con"}, RefusedName{"NulInCapitals", "NUL"},
                                           RefusedName{"Aux", "aux"}, RefusedName{"Com1", "com1"},
                                           RefusedName{"Lpt9", "Lpt9"}, RefusedName{"ConWithAnExtension", "con.txt"},
                                           RefusedName{"TrailingDot", "bob."}, RefusedName{"TrailingSpace", "bob "}),
                         [](const ::testing::TestParamInfo<RefusedName>& param) { return std::string(param.param.name); });

// Binary mode keeps the bytes as stored, so two results compare equal only for identical content.
// A file that cannot be opened reads as an empty string.
std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the file system under `dir` folds case, asked of the file system.
bool folds_case(const std::filesystem::path& dir) {
  // Makes the directory under one spelling and asks for it under another, which succeeds only
  // where case folds. The probe is removed again, so the caller sees the directory unchanged.
  std::filesystem::create_directory(dir / "Fold");
  const bool folds = std::filesystem::exists(dir / "fOLD");
  std::filesystem::remove(dir / "Fold");
  return folds;
}

TEST(CaseFolding, AnIdNeverLandsInThePerchOfAnotherSpelling) {
  TempDir home;
  const std::filesystem::path data = home.path() / ".yrt";
  const auto call = [&](std::vector<std::string> args, std::string input = "") {
    return call_kiv({std::move(args), data, std::nullopt, std::nullopt, std::move(input)}, 20s);
  };
  ASSERT_EQ(call({"setup", "Bob"}).status, 0);
  ASSERT_EQ(call({"deliver", "Bob", "alice"}, "for Bob").err, "SENT:Bob\n");
  // Taken after the delivery to Bob, so a later difference comes from the commands given as bob.
  const std::string bobs_record = text_of(data / "kivery" / "Bob" / "info.json");

  const CallResult setup = call({"setup", "bob"});
  const CallResult deliver = call({"deliver", "bob", "alice"}, "for bob");
  const CallResult stop = call({"stop", "bob"});
  if (folds_case(home.path())) {
    for (const CallResult* refused : {&setup, &deliver}) {
      EXPECT_EQ(refused->status, 1) << refused->err;
      EXPECT_TRUE(has(refused->err, "'bob' would land in the existing perch 'Bob'")) << refused->err;
    }
    EXPECT_EQ(stop.status, 1) << stop.err;
    EXPECT_EQ(entries(data / "kivery"), std::vector<std::string>{"Bob"});
    EXPECT_EQ(text_of(data / "kivery" / "Bob" / "info.json"), bobs_record);
    // The one message is "for Bob"; had "for bob" landed here too, there would be two.
    EXPECT_EQ(entries(data / "kivery" / "Bob" / "inbox").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(data / "kivery" / "Bob" / "ready"));
  } else {
    // Two perches, each with its own record and messages.
    EXPECT_EQ(setup.status, 0) << setup.err;
    EXPECT_EQ(deliver.err, "SENT:bob\n");
    EXPECT_TRUE(stop.err.starts_with("STOPPED:bob\n")) << stop.err;
    EXPECT_EQ(entries(data / "kivery"), (std::vector<std::string>{"Bob", "bob"}));
    EXPECT_EQ(text_of(data / "kivery" / "Bob" / "info.json"), bobs_record);
    EXPECT_EQ(entries(data / "kivery" / "Bob" / "inbox").size(), 1u);
    EXPECT_EQ(entries(data / "kivery" / "bob" / "inbox").size(), 1u);
    // Stopping bob must leave Bob's ready marker alone.
    EXPECT_TRUE(std::filesystem::exists(data / "kivery" / "Bob" / "ready"));
  }
  // The perch's own spelling still reaches it.
  EXPECT_EQ(call({"deliver", "Bob", "alice"}, "again").err, "SENT:Bob\n");
}

}  // namespace
}  // namespace kiv::testing
