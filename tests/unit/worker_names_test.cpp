/*
 * Checks which names count as a worker of a given parent, first on bare strings, then by scanning
 * real directories. Each scan test gets its own fixture and so a fresh directory, which keeps
 * entries made by one from changing another's result.
 */
#include "checks/worker_names.h"

#include <gtest/gtest.h>

#include <string>

#include "checks/check.h"
#include "home/home.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

TEST(WorkerName, ParentThenDashWThenDigits) {
  struct Case {
    std::string_view name;
    bool worker;
  };
  // The 20-digit suffix exceeds 2^64 - 1, so parsing it into a 64-bit integer would overflow.
  // "phase25nwx-w1" starts with the parent's name, so a prefix match alone is not enough.
  for (const Case& c : {
           Case{"phase25nw-w1", true},
           Case{"phase25nw-w12", true},
           Case{"phase25nw-w007", true},
           Case{"phase25nw-w98765432109876543210", true},  // no upper bound
           Case{"phase25nw-w", false},
           Case{"phase25nw-wx", false},
           Case{"phase25nw-w1a", false},
           Case{"phase25nw-w-1", false},
           Case{"phase25nw-w 1", false},
           Case{"phase25nw-W1", false},
           Case{"phase25nw-x1", false},
           Case{"phase25nw", false},
           Case{"phase25nwx-w1", false},
           Case{"other-w1", false},
           Case{"phase25nw-w\xD9\xA1", false},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
       }) {
    EXPECT_EQ(is_worker_name(c.name, "phase25nw"), c.worker) << c.name;
  }
}

class WorkerScan : public testing::Test {
 protected:
  TestHome dir_ = make_home();  // any fresh directory will do
};

TEST_F(WorkerScan, DirectoryThatCannotBeListedHoldsNoWorker) {
  EXPECT_FALSE(has_worker_entry(dir_.path() / "missing", "p"));
  write_file(dir_.path() / "p-w1", "");
  // The path's own last component is a worker name, yet only entries inside it may count.
  EXPECT_FALSE(has_worker_entry(dir_.path() / "p-w1", "p"));  // a file, not a directory
}

TEST_F(WorkerScan, FindsFilesAndDirectoriesByNameOnly) {
  create_dirs(dir_.path() / "p");
  create_dirs(dir_.path() / "p-wx");
  write_file(dir_.path() / "p-w", "");
  // Must run before p-w3 exists: so far there are only near misses.
  EXPECT_FALSE(has_worker_entry(dir_.path(), "p"));
  write_file(dir_.path() / "p-w3", "");
  EXPECT_TRUE(has_worker_entry(dir_.path(), "p"));
  EXPECT_FALSE(has_worker_entry(dir_.path(), "q"));
}

TEST_F(WorkerScan, SkipsNamesThatAreNotUtf8) {
  create_dirs(dir_.path() / "p\xFF-w1");
  // The parent holds the same 0xFF byte, so a bytewise comparison alone would match.
  EXPECT_FALSE(has_worker_entry(dir_.path(), "p\xFF"));
}

}  // namespace
}  // namespace kivtest
