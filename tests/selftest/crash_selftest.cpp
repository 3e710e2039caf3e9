// Self-tests of the rule that no crash passes: every command under test
// whose exit status a test leaves free fails its test when a signal ends
// it, even after printing and writing everything right. Where the exit
// status is checked, its own message stays.
#include "message_table.h"
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

KIV_SCENARIO_TABLE(
    CrashAfterOutput,
    table_row("crash_after_output", "native_stop_nonexistent"),
    table_row("crash_after_output", "native_session_resume_skip_worker"),
    // A call that crashed before the one judged is named after the message.
    table_row("crash_after_output", "native_reply"),
    table_row("crash_after_output", "native_poll_and_deliver"),
    table_row("crash_poll_after_output", "native_poll_and_deliver"),
    table_row("crash_poll_after_output", "native_spool_fallback"),
    Scenario{"crash_after_output", "native_live_commune_with_explicit_id",
             "kiv live commune communer crashed: killed by signal 11 (SIGSEGV)\n"
             "an earlier call, `kiv setup communer`, was killed by SIGSEGV"},
    table_row("killed_by_signal", "native_live_commune_with_explicit_id"),
    table_row("crash_after_output", "native_live_commune_without_self_id_resolution_error"),
    table_row("crash_after_output", "nested_worker_layout"),
    table_row("crash_after_output", "sweep_own_orphaned_workers_e2e"),
    // A checked exit status keeps its own message and values, the -1 saying
    // why there is no code; preparation runs that crash (the setup before a
    // delivery) stay unjudged.
    Scenario{"crash_after_output", "native_setup",
             "setup should exit 0\n  expected: 0\n    actual: -1 (killed by signal 11, SIGSEGV)"},
    Scenario{"crash_after_output", "native_spool_fallback",
             "values differ\n  expected: 0\n    actual: -1 (killed by signal 11, SIGSEGV)\n"
             "  compared: the exit status of `kiv deliver spooltest sender2`\n"
             "an earlier call, `kiv setup spooltest`, was killed by SIGSEGV"},
    Scenario{"crash_after_output", "native_deliver",
             "deliver should exit 0\n  expected: 0\n    actual: -1 (killed by signal 11, SIGSEGV)\n"
             "an earlier call, `kiv setup recvr`, was killed by SIGSEGV"},
    // A setup that dies before doing anything: the later failures name it.
    Scenario{"setup_segfaults", "native_deliver", joined(table_message("always_fails", "native_deliver"), "\nan earlier call, `kiv setup recvr`, was killed by SIGSEGV")},
    Scenario{"setup_segfaults", "native_spool_fallback", joined(table_message("always_fails", "native_spool_fallback"), "\nan earlier call, `kiv setup spooltest`, was killed by SIGSEGV")},
    Scenario{"setup_segfaults", "native_setup",
             "setup should exit 0\n  expected: 0\n    actual: -1 (killed by signal 11, SIGSEGV)"});

}  // namespace
}  // namespace kivtest::selftest
