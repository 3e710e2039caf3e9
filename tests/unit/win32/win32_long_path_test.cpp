// A test home deeper than MAX_PATH (a long %TEMP%, a worker's worker) is
// looked at, listed and removed whole: std::filesystem alone reads Windows
// paths only up to MAX_PATH.
#include <gtest/gtest.h>

#include <string>

#include "checks/check.h"
#include "checks/file_io.h"
#include "checks/worker_names.h"
#include "home/home.h"
#include "home/home_listing.h"
#include "home/home_platform.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

TEST(Win32LongPaths, AHomeDeeperThanMaxPathIsListedSearchedAndRemoved) {
  std::error_code error;
  const fs::path base = temporary_directory(error);
  ASSERT_FALSE(error) << error.message();
  fs::path made;
  ASSERT_FALSE(create_unique_directory(base, "kivtest_long.", made));
  const std::wstring long_name(100, L'd');
  // Written with / as the suite writes its paths.
  const fs::path nested = made / ".yrt/kivery" / long_name / "nested" / long_name / "nested";
  ASSERT_GT(nested.native().size(), 260u);
  fs::create_directories(long_path_form(nested / "p-w1"), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_FALSE(try_write_file(long_path_form(nested / "p-w1" / "ready"), "r"));
  {
    const TestHome home(made);
    EXPECT_TRUE(has_worker_entry(nested, "p"));
    const std::string listing = list_home(made);
    EXPECT_NE(listing.find("nested\\\\p-w1\\\\ready  file, 1 bytes: r\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("listing stopped"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("unknown"), std::string::npos) << listing;
  }
  EXPECT_FALSE(fs::exists(long_path_form(made))) << path_bytes(made);
}

}  // namespace
}  // namespace kivtest
