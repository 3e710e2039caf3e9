// The data room on POSIX: FIFOs, devices, modes, and removal past links
// (wine cannot remove a link to a directory that is not empty: it follows
// the link, so that check runs here only).
#include "data_room.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kiv_fixture.h"
#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::entries;

// Each entry is refused without opening what it leads to: a FIFO would
// block, a link would lead out of the room, a device would never end.
TEST(DataRoom, ReadsOnlyRegularFilesWithinTheirCap) {
  testing::TempDir dir;
  testing::TempDir outside;
  std::ofstream(outside.path() / "secret") << "secret";
  fs::create_symlink(outside.path() / "secret", dir.path() / "link");
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "dir");
  std::ofstream(dir.path() / "big") << std::string(2000, 'x');
  const struct {
    const char* name;
    const char* problem;
  } cases[] = {
      {"link", "it is a symbolic link, not a regular file"},
      {"zero", "it is a symbolic link, not a regular file"},
      {"fifo", "it is a special file (FIFO, socket or device), not a regular file"},
      {"dir", "it is a directory, not a regular file"},
      {"big", "it is larger than 1000 bytes"},
      {"missing", "it does not exist"},
  };
  const RoomDir root = dir.room();
  for (const auto& c : cases) {
    const FileRead read = root.read(c.name, 1000);
    EXPECT_FALSE(read.text) << c.name;
    EXPECT_EQ(read.problem, c.problem) << c.name;
  }
  EXPECT_THROW(root.sub("link", false), RoomError);
  EXPECT_THROW(root.touch("fifo"), RoomError);
  EXPECT_THROW(root.wait_for_lock("fifo", {}), RoomError);
}

TEST(DataRoom, RemovingATreeRemovesLinksNotWhatTheyPointTo) {
  testing::TempDir dir;
  testing::TempDir outside;
  fs::create_directories(outside.path() / "keep" / "deep");
  std::ofstream(outside.path() / "keep" / "deep" / "file") << "x";
  fs::create_directories(dir.path() / "tree" / "sub");
  fs::create_directory_symlink(outside.path() / "keep", dir.path() / "tree" / "sub" / "link");
  fs::create_directory_symlink(outside.path(), dir.path() / "top-link");
  const RoomDir root = dir.room();
  root.remove_tree("tree");
  root.remove_tree("top-link");
  EXPECT_TRUE(entries(dir.path()).empty());
  EXPECT_TRUE(fs::exists(outside.path() / "keep" / "deep" / "file"));
}

TEST(DataRoom, CreatesOwnerOnlyWhateverTheUmask) {
  testing::TempDir dir;
  const mode_t previous = ::umask(0);
  const RoomDir data = *RoomDir::open_root(dir.path() / "data", true);
  const auto sub = data.sub("sub", true);
  sub->write_atomically("file", "x");
  sub->touch("marker");
  ::umask(previous);
  for (const auto& [path, mode] : {std::pair{dir.path() / "data", 0700}, {dir.path() / "data" / "sub", 0700},
                                   {dir.path() / "data" / "sub" / "file", 0600},
                                   {dir.path() / "data" / "sub" / "marker", 0600}}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, static_cast<mode_t>(mode)) << path;
  }
}

}  // namespace
}  // namespace kiv
