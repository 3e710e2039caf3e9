// Self-tests of the setup and stop tests against faulty tools.
#include "message_table.h"
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

KIV_SCENARIO_TABLE(
    SetupStop,
    // The reference tool passes.
    Scenario{"", "native_setup", {}}, Scenario{"", "native_stop_nonexistent", {}}, Scenario{"", "native_stop_all", {}},
    table_row("setup_marker_on_stdout", "native_setup"),
    table_row("setup_data_outside_yrt_home", "native_setup"),
    table_row("always_fails", "native_setup"),
    Scenario{"killed_by_signal", "native_setup", "setup should exit 0\n  expected: 0\n    actual: -1 (killed by signal 9, SIGKILL)"},
    // The exit status of stop for an unknown id is free; for --all it is checked before the text.
    Scenario{"stop_exits_1", "native_stop_nonexistent", {}},
    table_row("stop_exits_1", "native_stop_all"),
    Scenario{"always_fails", "native_stop_all", table_message("stop_exits_1", "native_stop_all")},
    table_row("always_fails", "native_stop_nonexistent"),
    // Markers are substrings: a prefix on the line does not matter.
    Scenario{"markers_prefixed", "native_setup", {}}, Scenario{"markers_prefixed", "native_stop_all", {}},
    Scenario{"exits_without_reading", "native_setup", {}}, Scenario{"exits_without_reading", "native_stop_all", {}});

TEST(MissingTool, RunFailuresNameTheStepAndTheError) {
  for (const std::string_view test : {"native_setup", "native_stop_all"}) {
    expect_verdict({"", test, unstartable_message(test)}, kUnstartableToolSuite);
  }
}

}  // namespace
}  // namespace kivtest::selftest
