/*
 * Creates temporary homes, seeds them with settings and perch files, and takes them down again. A
 * TestHome registers its path with the current TestContext, if there is one, and its destructor
 * stops processes, lists the home when the test is failing, removes the tree and unregisters it,
 * in that order.
 */
#include "home.h"

#include <exception>
#include <system_error>
#include <utility>

#include "case/build_config.h"
#include "checks/check.h"
#include "checks/file_io.h"
#include "home_listing.h"
#include "home_platform.h"
#include "process/case_context.h"

namespace kivtest {
namespace fs = std::filesystem;

TestHome::TestHome(fs::path path) : path_(std::move(path)), exceptions_at_start_(std::uncaught_exceptions()) {
  if (TestContext* context = TestContext::current()) context->register_home(path_);
}

// Emptying the source path makes the source's destructor return early, so the directory has one
// owner.
TestHome::TestHome(TestHome&& other) noexcept
    : path_(std::exchange(other.path_, {})), exceptions_at_start_(other.exceptions_at_start_) {}

TestHome::~TestHome() {
  if (path_.empty()) return;
  TestContext* context = TestContext::current();
  // Whatever the test's tools started must not re-create files in the home
  // after it is gone, nor outlive the test.
  if (context) {
    context->kill_all_groups();
    // Comparing with the starting count keeps a home made during unwinding from counting that
    // older exception: 1 then and 1 now is no new failure.
    if (std::uncaught_exceptions() > exceptions_at_start_) {
      try {
        context->add_home_listing(list_home(path_));
      } catch (...) {
        // A listing that cannot be made leaves the report without it.
      }
    }
    context->kill_leaked(path_);
  }
  // Whole, also deeper than MAX_PATH on Windows.
  static_cast<void>(remove_tree(path_));
  // Comes last, so the home stays registered while its removal is under way.
  if (context) context->unregister_home(path_);
}

std::string claude_settings(std::string_view kiv_bin) {
  std::string path(kiv_bin);
  for (char& c : path) {
    // A backslash would begin an escape in JSON; C:\t\kiv.exe is written as C:/t/kiv.exe.
    if (c == '\\') c = '/';
  }
  return format(R"({"env":{"KIV":"{}","LIVE":"{} live"},"hooks":{}})", {path, path});
}

TestHome make_home() {
  std::error_code error;
  const fs::path base = temporary_directory(error);
  if (error) fail("cannot find the temporary directory: " + error.message());
  fs::path created;
  if (const std::error_code made = create_unique_directory(base, "native_kiv.", created)) {
    fail("cannot create a test home under " + base.string() + ": " + made.message());
  }
  // Owned from here on, so an exception from the steps below still removes the directory.
  TestHome home{created};
  create_dirs(home.path() / ".claude");
  write_file(home.path() / ".claude" / "settings.json", claude_settings(KIV_BIN));
  write_file(home.path() / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
  return home;
}

void make_listener_perch(const fs::path& home, std::string_view id) {
  const fs::path perch = home / ".yrt" / "kivery" / id;
  create_dirs(perch / "inbox");
  write_file(perch / "ready", "");
  const std::string pid = std::to_string(current_process_id());
  write_file(perch / "info.json",
             format(R"({"kiv_id":"{}","pid":{},"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})",
                    {id, pid}));
}

}  // namespace kivtest
