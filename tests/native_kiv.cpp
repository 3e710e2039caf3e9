// native_kiv: end-to-end tests of the kiv messaging tool.
//
// Every test that drives the tool runs KIV_BIN as a child process in a fresh
// home of its own and judges its exit status, the markers it prints and the
// files it leaves. The entry point hands the table below to the runner.

#include <unistd.h>

#include <array>
#include <string>

#include "build_config.h"
#include "check.h"
#include "home.h"
#include "runner.h"
#include "subprocess.h"
#include "utf8.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Perch lifecycle: setup and stop.

void native_setup() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("setup").arg("testid"), "failed to run kiv setup testid");
  check_eq(result.status.code_or_minus_one(), 0, "setup should exit 0");
  check_contains(decode_lossy(result.err), "READY:testid", "setup stderr should contain 'READY:testid', got: {}");
  KIV_ASSERT(fs::exists(home.path() / ".yrt/kivery/testid/ready"));
}

void native_stop_nonexistent() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("stop").arg("nosuchid"), "failed to run kiv stop nosuchid");
  check_contains(decode_lossy(result.err), "STOPPED:nosuchid",
                 "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: {}");
}

void native_stop_all() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("stop").arg("--all"), "failed to run kiv stop --all");
  check_eq(result.status.code_or_minus_one(), 0, "stop --all should exit 0");
  check_contains(decode_lossy(result.err), "STOPPED:all", "stop_all stderr should contain 'STOPPED:all', got: {}");
}

// ---------------------------------------------------------------------------
// Listing.

// ---------------------------------------------------------------------------
// Sessions.

// ---------------------------------------------------------------------------
// Message delivery: deliver and reply.

// ---------------------------------------------------------------------------
// Message delivery: polling.

// ---------------------------------------------------------------------------
// Message delivery: deferred sends.

// ---------------------------------------------------------------------------
// Identity resolution.

// ---------------------------------------------------------------------------
// Live commands.

// ---------------------------------------------------------------------------
// Worker perches: the sub-agent start hook.

// ---------------------------------------------------------------------------
// Worker perches: doctor.

// ---------------------------------------------------------------------------
// The Psyche prompt template.

// ---------------------------------------------------------------------------
// Skill files.

// ---------------------------------------------------------------------------
// The test table, in ascending byte order of names.

constexpr auto kTests = std::to_array<TestCase>({
    {"native_setup", native_setup},
    {"native_stop_all", native_stop_all},
    {"native_stop_nonexistent", native_stop_nonexistent},
});

}  // namespace
}  // namespace kivtest

int main(int argc, char** argv) { return kivtest::run_tests(kivtest::kTests, argc, argv); }
