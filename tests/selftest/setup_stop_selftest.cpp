// Self-tests of the setup and stop tests against faulty tools.
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

KIV_SCENARIO_TABLE(
    SetupStop,
    // The reference tool passes.
    Scenario{"", "native_setup", {}}, Scenario{"", "native_stop_nonexistent", {}}, Scenario{"", "native_stop_all", {}},
    Scenario{"setup_marker_on_stdout", "native_setup", "setup stderr should contain 'READY:testid', got: "},
    Scenario{"setup_data_outside_yrt_home", "native_setup",
             R"(assertion failed: fs::exists(home.path() / ".yrt/kivery/testid/ready"))"},
    Scenario{"always_fails", "native_setup", "setup should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"killed_by_signal", "native_setup", "setup should exit 0\n  expected: 0\n    actual: -1 (killed by signal 9, SIGKILL)"},
    // The exit status of stop for an unknown id is free; for --all it is checked before the text.
    Scenario{"stop_exits_1", "native_stop_nonexistent", {}},
    Scenario{"stop_exits_1", "native_stop_all", "stop --all should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"always_fails", "native_stop_all", "stop --all should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"always_fails", "native_stop_nonexistent",
             "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "},
    // Markers are substrings: a prefix on the line does not matter.
    Scenario{"markers_prefixed", "native_setup", {}}, Scenario{"markers_prefixed", "native_stop_all", {}},
    Scenario{"exits_without_reading", "native_setup", {}}, Scenario{"exits_without_reading", "native_stop_all", {}});

TEST(MissingTool, RunFailuresNameTheStepAndTheError) {
  expect_verdict({"", "native_setup", "failed to run kiv setup testid: No such file or directory (errno 2)"},
                 kUnstartableToolSuite);
  expect_verdict({"", "native_stop_all", "failed to run kiv stop --all: No such file or directory (errno 2)"},
                 kUnstartableToolSuite);
}

}  // namespace
}  // namespace kivtest::selftest
