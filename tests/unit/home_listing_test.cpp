/*
 * Builds a small directory tree in a fresh temporary directory and compares its whole listing with
 * the expected text, then removes the tree and lists it again to see the error form.
 */
#include "home/home_listing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace kivtest {
namespace {

namespace fs = std::filesystem;

TEST(ListHome, ListsEveryPathWithItsKindAndSmallFilesEscaped) {
  std::string base = (fs::temp_directory_path() / "home_listing.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `base` holds the real name only after this
  // call.
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  const fs::path home(base);
  fs::create_directories(home / ".yrt/kivery/p/inbox");
  // Nine bytes of JSON, a line feed and a four-byte escape sequence make the 14 bytes listed.
  std::ofstream(home / ".yrt/kivery/p/info.json", std::ios::binary) << "{\"pid\":1}\n\x1b[2J";
  std::ofstream(home / ".yrt/kivery/p/ready", std::ios::binary);
  // One byte over the limit, so the listing gives the size without the content.
  std::ofstream(home / "big", std::ios::binary) << std::string(kListedContentBytes + 1, 'x');
  // The link leads to the root directory; the listing must name its target and not descend into
  // it.
  fs::create_directory_symlink("/", home / ".yrt/kivery/link");

  EXPECT_EQ(list_home(home), base + "\n"
                                    "  .yrt  dir\n"
                                    "  .yrt/kivery  dir\n"
                                    "  .yrt/kivery/link  symlink -> /\n"
                                    "  .yrt/kivery/p  dir\n"
                                    "  .yrt/kivery/p/inbox  dir\n"
                                    "  .yrt/kivery/p/info.json  file, 14 bytes: {\"pid\":1}\\n\\x1b[2J\n"
                                    "  .yrt/kivery/p/ready  file, 0 bytes: \n"
                                    "  big  file, 513 bytes\n");
  fs::remove_all(home);
  EXPECT_EQ(list_home(home), base + "\n  (cannot be listed: No such file or directory)\n");
}

}  // namespace
}  // namespace kivtest
