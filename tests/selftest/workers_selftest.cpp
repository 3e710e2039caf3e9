// Self-tests of the worker-perch tests and the text-contract tests against
// faulty tools.
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

// The fixed heads of the worker tests' messages; captured text follows them.
#define NO_NESTED_WORKER                                                                              \
  "expected a nested worker perch under \"{ANY}/.yrt/kivery/phase25nw/nested\" OR the hook to surface " \
  "a no-op stderr signal; stderr="
#define FLAT_WORKER "no worker perch should ever land at the legacy flat layout under kivery/<parent>-w{N}; stderr="
#define NO_ORPHAN_LINE "expected D-21 'orphan worker perches detected' line in doctor output, got: "
constexpr std::string_view kLiveWorkerGone = "alive nested worker must survive a read-only doctor call";

KIV_SCENARIO_TABLE(
    WorkerHook,
    // The reference tool passes, and so does a hook that gets exactly the
    // fixtures and event it should.
    Scenario{"", "nested_worker_layout", {}}, Scenario{"workers_hook_checks_inputs", "nested_worker_layout", {}},
    // Check 1 comes first: a flat worker alone is reported as no nested worker.
    Scenario{"workers_hook_flat_only", "nested_worker_layout", NO_NESTED_WORKER},
    Scenario{"workers_hook_both_layouts", "nested_worker_layout", FLAT_WORKER},
    Scenario{"workers_hook_no_op_with_flat", "nested_worker_layout",
             FLAT_WORKER "hook-subagent-start: could not reserve a worker number\n"},
    // Markers are case-sensitive and read from standard error only.
    Scenario{"workers_hook_capital_could_not", "nested_worker_layout",
             NO_NESTED_WORKER "Could not determine your perch \xEF\xBF\xBD\n"},
    Scenario{"workers_hook_marker_on_stdout", "nested_worker_layout", NO_NESTED_WORKER},
    Scenario{"always_fails", "nested_worker_layout", NO_NESTED_WORKER},
    // Names that only look like workers count in neither layout.
    Scenario{"workers_hook_near_names", "nested_worker_layout", NO_NESTED_WORKER},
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
    Scenario{"workers_doctor_line_on_stdout", "sweep_own_orphaned_workers_e2e", NO_ORPHAN_LINE},
    Scenario{"workers_doctor_capital_o", "sweep_own_orphaned_workers_e2e",
             NO_ORPHAN_LINE "Orphan worker perches detected: phase25sweep-w2\n"},
    Scenario{"workers_doctor_reports_and_deletes_live_worker", "sweep_own_orphaned_workers_e2e", kLiveWorkerGone},
    Scenario{"workers_doctor_deletes_live_record", "sweep_own_orphaned_workers_e2e", kLiveWorkerGone},
    // Check 1 comes first.
    Scenario{"workers_doctor_deletes_live_worker", "sweep_own_orphaned_workers_e2e", NO_ORPHAN_LINE},
    // What happens to the orphan and the exit status are free.
    Scenario{"workers_doctor_sweeps_orphan_exit_1", "sweep_own_orphaned_workers_e2e", {}});

// The tool plays no part in these; the tree the suite was built from passes.
KIV_SCENARIO_TABLE(TextContracts, Scenario{"always_fails", "psyche_md_contains_25_3_absorption_section", {}},
                   Scenario{"always_fails", "psyche_md_forbids_projects_write_tool_calls", {}},
                   Scenario{"always_fails", "skill_files_have_no_project_context_name_attr", {}});

TEST(MissingToolWorkers, StartFailuresNameTheStep) {
  expect_verdict({"", "nested_worker_layout", "spawn _subagent_start: No such file or directory (errno 2)"},
                 kUnstartableToolSuite);
  expect_verdict({"", "sweep_own_orphaned_workers_e2e", "failed to run kiv doctor: No such file or directory (errno 2)"},
                 kUnstartableToolSuite);
}

}  // namespace
}  // namespace kivtest::selftest
