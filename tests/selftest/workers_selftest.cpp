// Self-tests of the worker-perch tests and the text-contract tests against
// faulty tools.
#include "message_table.h"
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

// The fixed heads of the worker tests' messages, as the message table has
// them; captured text follows them.
std::string_view no_nested_worker() { return table_message("always_fails", "nested_worker_layout"); }
std::string_view flat_worker() { return table_message("workers_hook_both_layouts", "nested_worker_layout"); }
std::string_view no_orphan_line() { return table_message("workers_doctor_line_on_stdout", "sweep_own_orphaned_workers_e2e"); }
std::string_view live_worker_gone() {
  return table_message("workers_doctor_deletes_live_record", "sweep_own_orphaned_workers_e2e");
}

KIV_SCENARIO_TABLE(
    WorkerHook,
    // The reference tool passes, and so does a hook that gets exactly the
    // fixtures and event it should.
    Scenario{"", "nested_worker_layout", {}}, Scenario{"workers_hook_checks_inputs", "nested_worker_layout", {}},
    // Check 1 comes first: a flat worker alone is reported as no nested worker.
    Scenario{"workers_hook_flat_only", "nested_worker_layout", no_nested_worker()},
    Scenario{"workers_hook_both_layouts", "nested_worker_layout", flat_worker()},
    Scenario{"workers_hook_no_op_with_flat", "nested_worker_layout",
             joined(flat_worker(), "hook-subagent-start: could not reserve a worker number\n")},
    // Markers are case-sensitive and read from standard error only.
    Scenario{"workers_hook_capital_could_not", "nested_worker_layout",
             joined(no_nested_worker(), "Could not determine your perch \xEF\xBF\xBD\n")},
    Scenario{"workers_hook_marker_on_stdout", "nested_worker_layout", no_nested_worker()},
    Scenario{"always_fails", "nested_worker_layout", no_nested_worker()},
    // Names that only look like workers count in neither layout.
    Scenario{"workers_hook_near_names", "nested_worker_layout", no_nested_worker()},
    Scenario{"workers_hook_near_names_no_op", "nested_worker_layout", {}},
    // Not stricter than the rule: any entry kind, leading zeros, any exit status.
    Scenario{"workers_hook_nested_file", "nested_worker_layout", {}},
    Scenario{"workers_hook_auto_setup_exit_2", "nested_worker_layout", {}},
    // A hook that never ends fails the test instead of hanging the suite.
    Scenario{"workers_hook_never_ends", "nested_worker_layout",
             "{ANY}/faulty_kiv hook-subagent-start did not end within 15 s and was killed; stdout: ; stderr: no_parent\n"});

KIV_SCENARIO_TABLE(
    WorkerDoctor, Scenario{"", "sweep_own_orphaned_workers_e2e", {}},
    Scenario{"workers_doctor_checks_inputs", "sweep_own_orphaned_workers_e2e", {}},
    Scenario{"workers_doctor_line_on_stdout", "sweep_own_orphaned_workers_e2e", no_orphan_line()},
    Scenario{"workers_doctor_capital_o", "sweep_own_orphaned_workers_e2e",
             joined(no_orphan_line(), "Orphan worker perches detected: phase25sweep-w2\n")},
    Scenario{"workers_doctor_reports_and_deletes_live_worker", "sweep_own_orphaned_workers_e2e", live_worker_gone()},
    Scenario{"workers_doctor_deletes_live_record", "sweep_own_orphaned_workers_e2e", live_worker_gone()},
    // Check 1 comes first.
    Scenario{"workers_doctor_deletes_live_worker", "sweep_own_orphaned_workers_e2e", no_orphan_line()},
    // What happens to the orphan and the exit status are free.
    Scenario{"workers_doctor_sweeps_orphan_exit_1", "sweep_own_orphaned_workers_e2e", {}});

// The tool plays no part in these; the tree the suite was built from passes.
KIV_SCENARIO_TABLE(TextContracts, Scenario{"always_fails", "psyche_md_contains_25_3_absorption_section", {}},
                   Scenario{"always_fails", "psyche_md_forbids_projects_write_tool_calls", {}},
                   Scenario{"always_fails", "skill_files_have_no_project_context_name_attr", {}});

TEST(MissingToolWorkers, StartFailuresNameTheStep) {
  for (const std::string_view test : {"nested_worker_layout", "sweep_own_orphaned_workers_e2e"}) {
    expect_verdict({"", test, unstartable_message(test)}, kUnstartableToolSuite);
  }
}

}  // namespace
}  // namespace kivtest::selftest
