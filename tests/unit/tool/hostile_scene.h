// What the tables of hostile data directories share: the bound on each
// call, message names, the snapshot that shows an outside directory
// untouched, and the perch most of them start from.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fd_io.h"
#include "kiv_fixture.h"
#include "temp_dir.h"
#include "tool_under_test.h"

namespace kiv::testing {

inline constexpr std::chrono::seconds kBound{10};
inline constexpr std::string_view kMessageA = "00000000000000000001-0000000001-000000.n.msg";
inline constexpr std::string_view kMessageB = "00000000000000000002-0000000001-000000.n.msg";
inline constexpr std::string_view kMessageC = "00000000000000000003-0000000001-000000.n.msg";

// Every path below `dir` with its kind and content: what "untouched" means.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(dir).generic_string();
    if (it->is_symlink()) tree[name] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) tree[name] = "file:" + read_file(it->path()).value_or("?");
    else tree[name] = "dir";
  }
  return tree;
}

// The tool under test sleeps on inotify (not its portable look-again form,
// which kiv_portable and a KIV_PORTABLE_POSIX build have).
inline const bool kToolUsesInotify = tool_uses_inotify();

// A fresh data directory with the perch "bob", held by this test.
struct Home {
  TempDir dir;
  std::filesystem::path data = dir.path() / ".yrt";
  std::filesystem::path bob = data / "kivery" / "bob";
  Home() {
    for (const char* sub : {"inbox", "incoming", "senders"}) std::filesystem::create_directories(bob / sub);
    KivFixture::write_file(bob / "ready", "");
    KivFixture::write_file(bob / "info.json",
                           R"({"kiv_id":"bob","pid":)" + std::to_string(KivFixture::own_pid()) + R"(,"state":"listener"})");
  }
  std::vector<std::string> inbox() const { return entries(bob / "inbox"); }
};

}  // namespace kiv::testing
