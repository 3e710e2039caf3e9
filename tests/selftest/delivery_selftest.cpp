// Self-tests of the deliver, reply, poll and deferred-send tests against
// faulty tools.
#include <string_view>

#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

constexpr std::string_view kDeliver = "native_deliver";
constexpr std::string_view kNoTarget = "native_deliver_no_target";
constexpr std::string_view kReply = "native_reply";
constexpr std::string_view kCompat = "native_deliver_with_both_args_backward_compat";
constexpr std::string_view kPoll = "native_poll_and_deliver";
constexpr std::string_view kSpool = "native_spool_fallback";
constexpr std::string_view kDeferred = "deferred_send_does_not_wake_idle_poll";

KIV_SCENARIO_TABLE(
    DeliverReply,
    // The reference tool passes.
    Scenario{"", kDeliver, {}}, Scenario{"", kNoTarget, {}}, Scenario{"", kReply, {}}, Scenario{"", kCompat, {}},
    // The exit code is checked before the text, and a missing code counts as -1.
    Scenario{"always_fails", kDeliver, "deliver should exit 0\n  expected: 0\n    actual: 1"},
    // The -1 says why there is no code.
    Scenario{"killed_by_signal", kDeliver,
             "deliver should exit 0\n  expected: 0\n    actual: -1 (killed by signal 9, SIGKILL)\n"
             "an earlier call, `kiv setup recvr`, was killed by SIGKILL"},
    Scenario{"killed_by_signal", kNoTarget,
             "deliver to nonexistent should exit 1\n  expected: 1\n    actual: -1 (killed by signal 9, SIGKILL)"},
    Scenario{"deliver_unknown_target_exits_2", kNoTarget,
             "deliver to nonexistent should exit 1\n  expected: 1\n    actual: 2"},
    Scenario{"always_fails", kNoTarget, "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: "},
    Scenario{"always_fails", kCompat, "deliver with both args should exit 0\n  expected: 0\n    actual: 1"},
    // Markers belong on standard error, in their own case.
    Scenario{"delivery_markers_on_stdout", kDeliver, "deliver stderr should contain 'SENT:recvr', got: "},
    Scenario{"delivery_markers_on_stdout", kCompat, "deliver with both args should succeed, got: "},
    Scenario{"delivery_markers_on_stdout", kNoTarget,
             "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: "},
    Scenario{"delivery_markers_on_stdout", kReply, "reply stderr should contain REPLIED or NO_MESSAGES, got: "},
    Scenario{"delivery_markers_lowercase", kDeliver, "deliver stderr should contain 'SENT:recvr', got: sent:recvr\n"},
    // A reply needs one of its two markers, whatever its exit code.
    Scenario{"reply_prints_no_marker", kReply, "reply stderr should contain REPLIED or NO_MESSAGES, got: "},
    Scenario{"always_fails", kReply, "reply stderr should contain REPLIED or NO_MESSAGES, got: "},
    Scenario{"deliver_discards_message", kReply, {}},
    // Not stricter than needed: markers inside longer lines, CR LF line ends and
    // bytes that are not UTF-8 around them, a failing setup, a tool that does
    // not read its input.
    Scenario{"markers_prefixed", kDeliver, {}}, Scenario{"markers_prefixed", kReply, {}},
    Scenario{"delivery_stderr_crlf_invalid_utf8", kDeliver, {}},
    Scenario{"delivery_stderr_crlf_invalid_utf8", kNoTarget, {}},
    Scenario{"delivery_stderr_crlf_invalid_utf8", kReply, {}},
    Scenario{"delivery_setup_exits_1", kDeliver, {}}, Scenario{"delivery_setup_exits_1", kReply, {}},
    Scenario{"delivery_setup_exits_1", kCompat, {}},
    Scenario{"deliver_exits_without_reading", kDeliver, {}},
    Scenario{"deliver_exits_without_reading", kCompat, {}});

KIV_SCENARIO_TABLE(
    Poll,
    // The reference tool passes.
    Scenario{"", kPoll, {}}, Scenario{"", kSpool, {}},
    // The poller's output belongs on standard output.
    Scenario{"poll_output_on_stderr", kPoll, "poll should have received the message, got stdout: "},
    Scenario{"poll_output_on_stderr", kSpool, "poll should have received the spooled message, got stdout: "},
    // Only the marker judges the delivery of the poll test; the spool test
    // checks the delivery's exit code in the plain form.
    Scenario{"always_fails", kPoll, "deliver should confirm SENT:p2ptest, got: "},
    Scenario{"delivery_markers_on_stdout", kPoll, "deliver should confirm SENT:p2ptest, got: "},
    // The plain form's values name their subject on a line of their own.
    Scenario{"always_fails", kSpool,
             "values differ\n  expected: 0\n    actual: 1\n  compared: the exit status of `kiv deliver spooltest sender2`"},
    // A poller that never ends fails within its bound, with what it printed.
    Scenario{"poll_never_ends", kPoll,
             "{ANY}/faulty_kiv poll p2ptest --setup --once did not end within 15 s and was killed; "
             "stdout: {ANY}hello via tcp{ANY}; stderr: {ANY}"},
    // A poller that did not end is followed by where the delivered body is:
    // nowhere, when the delivery threw it away; in a file the poller did not
    // hand over, when the poller never looked.
    Scenario{"deliver_discards_message", kPoll,
             "{ANY}/faulty_kiv poll p2ptest --setup --once did not end within 15 s and was killed; stdout: ; stderr: "
             "{ANY}\nthe delivery reported SENT:p2ptest, but no file under .yrt/kivery/p2ptest holds its body"},
    Scenario{"deliver_discards_message", kSpool,
             "{ANY}/faulty_kiv poll spooltest --once did not end within 15 s and was killed; stdout: ; stderr: "
             "{ANY}\nthe delivery exited 0, but no file under .yrt/kivery/spooltest holds its body"},
    Scenario{"poll_ignores_inbox", kPoll,
             "{ANY}/faulty_kiv poll p2ptest --setup --once did not end within 15 s and was killed; stdout: ; stderr: "
             "{ANY}\nthe delivered body is in .yrt/kivery/p2ptest/{ANY}, which the poller did not hand over"},
    // Not stricter than needed: the poller's exit status, CR LF line ends,
    // bytes that are not UTF-8, a body alone without the reply-to marker.
    Scenario{"poll_exits_1_after_handover", kPoll, {}}, Scenario{"poll_exits_1_after_handover", kSpool, {}},
    Scenario{"poll_crlf_bodies", kPoll, {}}, Scenario{"poll_crlf_bodies", kSpool, {}},
    Scenario{"poll_invalid_utf8_lines", kPoll, {}}, Scenario{"poll_invalid_utf8_lines", kSpool, {}},
    Scenario{"delivery_stderr_crlf_invalid_utf8", kPoll, {}}, Scenario{"delivery_setup_exits_1", kSpool, {}});

KIV_SCENARIO_TABLE(
    DeferredSend,
    // The reference tool passes.
    Scenario{"", kDeferred, {}},
    // Both sends must exit 0; the message carries the send's standard error.
    Scenario{"always_fails", kDeferred, "kiv send --deferred should exit 0; stderr: \n  expected: 0\n    actual: 1"},
    Scenario{"send_normal_exits_1", kDeferred,
             "kiv send (normal) should exit 0; stderr: {ANY}SENT:parent{ANY}\n  expected: 0\n    actual: 1"},
    // The deferred send wakes the poller: it ends early, or prints the body
    // during the quiet period.
    Scenario{"send_deferred_wakes_poll", kDeferred,
             "poll child exited early after deferred send (status: exit status: 0); "
             "stdout captured: {ANY}DEFERRED_NOTICE{ANY}"},
    Scenario{"send_deferred_wakes_endless_poll", kDeferred,
             "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: {ANY}DEFERRED_NOTICE{ANY}"},
    // The normal send does not end it within the deadline. A line after the
    // message tells a poller that printed nothing from one that woke and
    // printed the message but did not exit.
    Scenario{"poll_sleeps_through_send", kDeferred,
             "normal send did not wake poll within 2 s; captured stdout: \n"
             "poll printed nothing on stdout and had not exited within 2 s of the normal send; the suite killed it"},
    Scenario{"deliver_exits_without_reading", kDeferred,
             "normal send did not wake poll within 2 s; captured stdout: \n"
             "poll printed nothing on stdout and had not exited within 2 s of the normal send; the suite killed it"},
    Scenario{"poll_never_ends", kDeferred,
             "normal send did not wake poll within 2 s; captured stdout: {ANY}REAL_MESSAGE\n{ANY}\n"
             "poll printed {ANY} bytes on stdout, REAL_MESSAGE among them, but had not exited within 2 s of the "
             "normal send; the suite killed it"},
    // It wakes but hands over only the normal message; line ends lose their CR.
    Scenario{"poll_crlf_bodies_deferred_lost", kDeferred,
             "on wake, poll should drain all messages incl. deferred; got: REAL_MESSAGE\n"},
    // It ends with a failure status, or its output ends long after it exited.
    Scenario{"poll_exits_1_after_handover", kDeferred, "poll should exit successfully; got: exit status: 1"},
    Scenario{"poll_leaves_stdout_open", kDeferred,
             "poll's standard output did not end within 10 s after poll exited; captured stdout: {ANY}"},
    // A line that is not valid UTF-8 ends the capture.
    Scenario{"poll_invalid_utf8_lines", kDeferred, "poll must deliver REAL_MESSAGE on normal send; got: "},
    // Not stricter than needed: CR LF line ends and either order, a late but
    // timely end, an unfinished line during the quiet period.
    Scenario{"poll_crlf_bodies", kDeferred, {}}, Scenario{"poll_ends_late", kDeferred, {}},
    Scenario{"poll_partial_line_early", kDeferred, {}});

TEST(MissingTool, DeliveryRunFailuresNameTheStepAndTheError) {
  expect_verdict({"", kDeliver, "setup recvr failed: No such file or directory (errno 2)"}, kUnstartableToolSuite);
  expect_verdict({"", kNoTarget, "deliver_no_target failed: No such file or directory (errno 2)"},
                 kUnstartableToolSuite);
  expect_verdict({"", kCompat, "setup failed: No such file or directory (errno 2)"}, kUnstartableToolSuite);
  // The preparations of the reply test have no message of their own.
  expect_verdict({"", kReply, "No such file or directory"}, kUnstartableToolSuite);
  expect_verdict({"", kPoll, "failed to spawn poll: No such file or directory (errno 2)"}, kUnstartableToolSuite);
  expect_verdict({"", kSpool, "setup spooltest failed: No such file or directory (errno 2)"}, kUnstartableToolSuite);
  expect_verdict({"", kDeferred, "failed to spawn poll parent: No such file or directory (errno 2)"},
                 kUnstartableToolSuite);
}

}  // namespace
}  // namespace kivtest::selftest
