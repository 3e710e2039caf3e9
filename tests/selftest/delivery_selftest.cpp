// Self-tests of the deliver, reply, poll and deferred-send tests against
// faulty tools.
#include <string_view>

#include "message_table.h"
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
    table_row("always_fails", kDeliver),
    // The -1 says why there is no code.
    Scenario{"killed_by_signal", kDeliver,
             "deliver should exit 0\n  expected: 0\n    actual: -1 (killed by signal 9, SIGKILL)\n"
             "an earlier call, `kiv setup recvr`, was killed by SIGKILL"},
    Scenario{"killed_by_signal", kNoTarget,
             "deliver to nonexistent should exit 1\n  expected: 1\n    actual: -1 (killed by signal 9, SIGKILL)"},
    table_row("deliver_unknown_target_exits_2", kNoTarget),
    table_row("always_fails", kNoTarget),
    table_row("always_fails", kCompat),
    // Markers belong on standard error, in their own case.
    table_row("delivery_markers_on_stdout", kDeliver),
    table_row("delivery_markers_on_stdout", kCompat),
    Scenario{"delivery_markers_on_stdout", kNoTarget, table_message("always_fails", kNoTarget)},
    Scenario{"delivery_markers_on_stdout", kReply, table_message("reply_prints_no_marker", kReply)},
    Scenario{"delivery_markers_lowercase", kDeliver, joined(table_message("delivery_markers_on_stdout", kDeliver), "sent:recvr\n")},
    // A reply needs one of its two markers, whatever its exit code.
    table_row("reply_prints_no_marker", kReply),
    Scenario{"always_fails", kReply, table_message("reply_prints_no_marker", kReply)},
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
    table_row("poll_output_on_stderr", kPoll),
    table_row("poll_output_on_stderr", kSpool),
    // Only the marker judges the delivery of the poll test; the spool test
    // checks the delivery's exit code in the plain form.
    table_row("always_fails", kPoll),
    Scenario{"delivery_markers_on_stdout", kPoll, table_message("always_fails", kPoll)},
    // The plain form's values name their subject on a line of their own.
    table_row("always_fails", kSpool),
    // A poller that never ends fails within its bound, with what it printed.
    table_row("poll_never_ends", kPoll),
    // A poller that did not end is followed by where the delivered body is:
    // nowhere, when the delivery threw it away; in a file the poller did not
    // hand over, when the poller never looked.
    table_row("deliver_discards_message", kPoll), table_row("deliver_discards_message", kSpool),
    table_row("poll_ignores_inbox", kPoll),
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
    table_row("always_fails", kDeferred),
    table_row("send_normal_exits_1", kDeferred),
    // The deferred send wakes the poller: it ends early, or prints the body
    // during the quiet period.
    table_row("send_deferred_wakes_poll", kDeferred),
    table_row("send_deferred_wakes_endless_poll", kDeferred),
    // The normal send does not end it within the deadline. A line after the
    // message tells a poller that printed nothing from one that woke and
    // printed the message but did not exit.
    table_row("poll_sleeps_through_send", kDeferred),
    Scenario{"deliver_exits_without_reading", kDeferred, table_message("poll_sleeps_through_send", kDeferred)},
    Scenario{"poll_never_ends", kDeferred,
             "normal send did not wake poll within 2 s; captured stdout: {ANY}REAL_MESSAGE\n{ANY}\n"
             "poll printed {ANY} bytes on stdout, REAL_MESSAGE among them, but had not exited within 2 s of the "
             "normal send; the suite killed it"},
    // It wakes but hands over only the normal message; line ends lose their CR.
    table_row("poll_crlf_bodies_deferred_lost", kDeferred),
    // It ends with a failure status, or its output ends long after it exited.
    table_row("poll_exits_1_after_handover", kDeferred),
    table_row("poll_leaves_stdout_open", kDeferred),
    // A line that is not valid UTF-8 ends the capture.
    table_row("poll_invalid_utf8_lines", kDeferred),
    // Not stricter than needed: CR LF line ends and either order, a late but
    // timely end, an unfinished line during the quiet period.
    Scenario{"poll_crlf_bodies", kDeferred, {}}, Scenario{"poll_ends_late", kDeferred, {}},
    Scenario{"poll_partial_line_early", kDeferred, {}});

TEST(MissingTool, DeliveryRunFailuresNameTheStepAndTheError) {
  // The preparations of the reply test have no message of their own: the
  // error alone.
  for (const std::string_view test : {kDeliver, kNoTarget, kCompat, kReply, kPoll, kSpool, kDeferred}) {
    expect_verdict({"", test, unstartable_message(test)}, kUnstartableToolSuite);
  }
}

}  // namespace
}  // namespace kivtest::selftest
