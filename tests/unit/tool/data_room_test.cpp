// The data room's primitives: whole-file replacement, reads that never
// block or follow a link, and removal that never leaves the room.
#include "data_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "fd_io.h"
#include "hostile_scene.h"
#include "kiv_fixture.h"
#include "planted_link.h"
#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::entries;

TEST(DataRoom, ReplacesContentAndLeavesNoTemporary) {
  testing::TempDir dir;
  dir.room().write_atomically("info.json", "first");
  dir.room().write_atomically("info.json", std::string("sec\0ond", 7));
  EXPECT_EQ(read_file(dir.path() / "info.json"), std::string("sec\0ond", 7));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(DataRoom, StagesInAnotherDirectory) {
  testing::TempDir dir;
  const RoomDir root = dir.room();
  const auto staging = root.sub("staging", true);
  root.sub("inbox", true)->write_atomically("m", "body", &*staging);
  EXPECT_EQ(read_file(dir.path() / "inbox" / "m"), "body");
  EXPECT_TRUE(entries(dir.path() / "staging").empty());
}

TEST(DataRoom, FailureThrowsAndLeavesNothing) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "target-is-a-dir" / "occupied");
  EXPECT_THROW(dir.room().write_atomically("target-is-a-dir", "x"), RoomError);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target-is-a-dir"});
}

// Readers racing with writers see one whole version or the other, never a mix.
TEST(DataRoom, ConcurrentReadersNeverSeeAPartialFile) {
  testing::TempDir dir;
  const std::string a(100000, 'a');
  const std::string b(50000, 'b');
  dir.room().write_atomically("record", a);
  std::thread writer([&] {
    const RoomDir own = dir.room();
    for (int i = 0; i < 200; ++i) own.write_atomically("record", i % 2 ? a : b);
  });
  const RoomDir reader = dir.room();
  for (int i = 0; i < 500; ++i) {
    const FileRead content = reader.read("record", 1 << 20);
    ASSERT_TRUE(content.text) << content.problem;
    ASSERT_TRUE(*content.text == a || *content.text == b) << "partial file of " << content.text->size() << " bytes";
  }
  writer.join();
}

// A move renames the entry itself into another opened directory and never
// replaces what stands at the target; sizes and identity come from the
// entries and directories themselves.
TEST(DataRoom, MovesWithoutReplacingAndLooksAtWhatItMoves) {
  testing::TempDir dir;
  const RoomDir root = dir.room();
  const auto from = root.sub("from", true);
  const auto to = root.sub("to", true);
  from->write_atomically("file", "12345");
  from->sub("tree", true)->touch("inner");
  to->write_atomically("taken", "theirs");
  from->move_entry("file", *to, "file");
  from->move_entry("tree", *to, "moved-tree");
  EXPECT_TRUE(entries(dir.path() / "from").empty());
  EXPECT_EQ(entries(dir.path() / "to"), (std::vector<std::string>{"file", "moved-tree", "taken"}));
  EXPECT_EQ(entries(dir.path() / "to" / "moved-tree"), std::vector<std::string>{"inner"});
  EXPECT_THROW(to->move_entry("file", *to, "taken"), RoomError);
  EXPECT_EQ(read_file(dir.path() / "to" / "taken"), "theirs");
  EXPECT_EQ(read_file(dir.path() / "to" / "file"), "12345");
  EXPECT_THROW(from->move_entry("missing", *to, "missing"), RoomError);

  EXPECT_EQ(to->file_size("file"), std::uint64_t{5});
  EXPECT_EQ(to->file_size("moved-tree"), std::nullopt);
  EXPECT_EQ(to->file_size("missing"), std::nullopt);
  EXPECT_TRUE(from->same_directory(*root.sub("from", false)));
  EXPECT_FALSE(from->same_directory(*to));
}

// An opened directory stays itself: once its path names a link to
// somewhere else, what is listed, looked at, read, created, replaced and
// removed through it is still its own, and nothing outside changes.
TEST(DataRoom, AnOpenedDirectoryIsNotRedirectedWhenItsPathBecomesALink) {
  for (const testing::LinkKind kind : testing::directory_link_kinds()) {
    SCOPED_TRACE(testing::describe(kind));
    testing::TempDir dir;
    testing::TempDir outside;
    std::ofstream(outside.path() / "info.json") << "outside";
    std::ofstream(outside.path() / "theirs") << "theirs";
    fs::create_directories(outside.path() / "tree" / "inner");
    const auto perch = dir.room().sub("perch", true);
    perch->write_atomically("info.json", "own");
    perch->touch("gone");
    fs::create_directories(dir.path() / "perch" / "tree" / "inner");
    std::ofstream(dir.path() / "perch" / "tree" / "inner" / "file") << "own";
    fs::rename(dir.path() / "perch", dir.path() / "moved");
    const std::string cannot = testing::plant_directory_link(kind, outside.path(), dir.path() / "perch");
    if (!cannot.empty()) {
      std::cout << "[ SKIPPED  ] " << testing::describe(kind) << ": " << cannot << "\n";
      continue;
    }
    const auto outside_before = testing::snapshot(outside.path());
    EXPECT_EQ(perch->read("info.json", 100).text, "own");
    const auto names = [](const std::vector<DirEntry>& listed) {
      std::vector<std::string> out;
      for (const DirEntry& entry : listed) out.push_back(entry.name);
      return out;
    };
    EXPECT_EQ(names(perch->list()), (std::vector<std::string>{"gone", "info.json", "tree"}));
    EXPECT_EQ(names(perch->descend(".", false)->list()), (std::vector<std::string>{"gone", "info.json", "tree"}));
    EXPECT_EQ(perch->kind("theirs"), EntryKind::missing);
    EXPECT_EQ(perch->kind("gone"), EntryKind::regular);
    EXPECT_FALSE(perch->age_seconds("theirs"));
    EXPECT_TRUE(perch->age_seconds("gone"));
    EXPECT_FALSE(perch->remove_entry("theirs"));
    EXPECT_FALSE(perch->file_size("theirs"));
    EXPECT_EQ(perch->file_size("info.json"), std::uint64_t{3});
    EXPECT_THROW(perch->move_entry("theirs", *perch, "taken"), RoomError);
    perch->touch("marker");
    EXPECT_EQ(entries(dir.path() / "moved"), (std::vector<std::string>{"gone", "info.json", "marker", "tree"}));
    // Replaced and removed through the directory's handle. Wine looks the
    // directory of a rename or a removal up by its path again: it refuses the
    // rename and leaves the removed entries, so only what must hold
    // everywhere is checked here: nothing outside changes.
    try {
      perch->write_atomically("info.json", "replaced");
      perch->remove_entry("gone");
      perch->move_entry("marker", *perch, "moved-marker");
      perch->remove_tree("tree");
    } catch (const RoomError& error) {
      std::cout << "[   NOTE   ] refused: " << error.what() << "\n";
    }
    EXPECT_NE(read_file(dir.path() / "moved" / "info.json"), std::nullopt);
    EXPECT_EQ(testing::snapshot(outside.path()), outside_before) << "the outside directory changed";
  }
}

}  // namespace
}  // namespace kiv
