/*
 * Gives a test a throwaway home directory and the commands that run the tool against it. make_home
 * creates a uniquely named directory, hands it to a TestHome and fills in the settings files;
 * kiv_command then points the child's environment there. The current TestContext, if there is one,
 * knows the path until the TestHome's destructor has removed the directory.
 */
#include "home.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "build_config.h"
#include "check.h"
#include "test_context.h"

namespace kivtest {
namespace fs = std::filesystem;
namespace {

// The directory std::filesystem::temp_directory_path names, checked the same
// way with every standard library (libc++ calls a missing one "not a
// directory", libstdc++ "no such file").
fs::path temporary_directory(std::error_code& error) {
  fs::path base = "/tmp";
  // The first variable that is set and not empty wins, even if it names no directory: with TMPDIR
  // empty and TMP=/var/x the base is /var/x.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      base = value;
      break;
    }
  }
  const fs::file_status status = fs::status(base, error);
  if (!error && !fs::is_directory(status)) error = std::make_error_code(std::errc::not_a_directory);
  return base;
}

}  // namespace

TestHome::TestHome(fs::path path) : path_(std::move(path)) {
  if (TestContext* context = TestContext::current()) context->register_home(path_);
}

// An empty path marks a moved-from home, whose destructor does nothing, so the directory is
// removed only by the new owner.
TestHome::TestHome(TestHome&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TestHome::~TestHome() {
  if (path_.empty()) return;
  TestContext* context = TestContext::current();
  // Whatever the test's tools started must not re-create files in the home
  // after it is gone, nor outlive the test.
  if (context) context->kill_all_groups();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (context) context->unregister_home(path_);
}

std::string claude_settings(std::string_view kiv_bin) {
  std::string path(kiv_bin);
  for (char& c : path) {
    // A backslash starts an escape in a JSON string, so C:\x\kiv is written as C:/x/kiv.
    if (c == '\\') c = '/';
  }
  // The two arguments fill the first two holes; the "{}" after "hooks" finds none left and stays
  // as an empty JSON object.
  return format(R"({"env":{"KIV":"{}","LIVE":"{} live"},"hooks":{}})", {path, path});
}

TestHome make_home() {
  std::error_code error;
  const fs::path base = temporary_directory(error);
  if (error) fail("cannot find the temporary directory: " + error.message());
  std::string pattern = (base / "native_kiv.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("cannot create a test home under " + base.string() + ": " + std::generic_category().message(errno));
  }
  // mkdtemp has put the real name into pattern in place. The TestHome takes over before the
  // fixtures are written, so if one of those steps throws, its destructor still cleans up.
  TestHome home{fs::path(pattern)};
  create_dirs(home.path() / ".claude");
  write_file(home.path() / ".claude" / "settings.json", claude_settings(KIV_BIN));
  write_file(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
  return home;
}

Command kiv_command(const fs::path& home) {
  Command command{std::string(KIV_BIN)};
  command.env("HOME", home.string()).env("USERPROFILE", home.string()).env("YRT_HOME", (home / ".yrt").string());
  return command;
}

Command kiv_background_command(const fs::path& home) {
  Command command = kiv_command(home);
  command.stdin_mode(Stdio::Inherit);
  return command;
}

void make_listener_perch(const fs::path& home, std::string_view id) {
  const fs::path perch = home / ".yrt" / "kivery" / id;
  create_dirs(perch / "inbox");
  write_file(perch / "ready", "");
  // The perch names the test process itself, so its pid belongs to a live process while the test
  // runs.
  const std::string pid = std::to_string(::getpid());
  write_file(perch / "info.json",
             format(R"({"kiv_id":"{}","pid":{},"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})",
                    {id, pid}));
}

}  // namespace kivtest
