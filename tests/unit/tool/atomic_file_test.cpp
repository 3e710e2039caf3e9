/*
 * Checks whole-file replacement on a real file system, each test in a temporary directory of its
 * own. The tests write through write_file_atomically, then read the target back and list the
 * directories involved, so a leftover temporary shows up as an extra name. The last test reads
 * while a second thread keeps replacing the file.
 */
#include "atomic_file.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fd_io.h"
#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  // The iteration order is unspecified, so callers compare at most one name.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "info.json";
  write_file_atomically(target, "first");
  // The explicit length keeps the bytes after the embedded NUL; a plain literal would end at
  // "sec".
  write_file_atomically(target, std::string("sec\0ond", 7));
  EXPECT_EQ(read_file(target), std::string("sec\0ond", 7));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"info.json"});
}

TEST(AtomicFile, StagesInAnotherDirectory) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "staging");
  fs::create_directories(dir.path() / "inbox");
  write_file_atomically(dir.path() / "inbox" / "m", "body", dir.path() / "staging");
  EXPECT_EQ(read_file(dir.path() / "inbox" / "m"), "body");
  EXPECT_TRUE(entries(dir.path() / "staging").empty());
}

TEST(AtomicFile, FailureThrowsAndLeavesNothing) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "target-is-a-dir");
  // Makes the target a directory that is not empty, so a file cannot take its place.
  fs::create_directories(dir.path() / "target-is-a-dir" / "occupied");
  EXPECT_THROW(write_file_atomically(dir.path() / "target-is-a-dir", "x"), std::system_error);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target-is-a-dir"});
  EXPECT_THROW(write_file_atomically(dir.path() / "missing" / "f", "x"), std::system_error);
}

// Readers racing with writers see one whole version or the other, never a mix.
TEST(AtomicFile, ConcurrentReadersNeverSeeAPartialFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "record";
  const std::string a(100000, 'a');
  const std::string b(50000, 'b');
  // The file must exist before the reads start, as each read has to return content.
  write_file_atomically(target, a);
  std::thread writer([&] {
    // Versions alternate from b at i = 0; they differ in letter and length, so a mixed or cut-off
    // read equals neither.
    for (int i = 0; i < 200; ++i) write_file_atomically(target, i % 2 ? a : b);
  });
  for (int i = 0; i < 500; ++i) {
    const auto content = read_file(target);
    ASSERT_TRUE(content);
    ASSERT_TRUE(*content == a || *content == b) << "partial file of " << content->size() << " bytes";
  }
  writer.join();
}

}  // namespace
}  // namespace kiv
