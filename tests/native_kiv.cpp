// native_kiv: end-to-end tests of the kiv messaging tool.
//
// Every test that drives the tool runs KIV_BIN as a child process in a fresh
// home of its own and judges its exit status, the markers it prints and the
// files it leaves. The entry point hands the table below to the runner.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "case/build_config.h"
#include "checks/check.h"
#include "checks/file_io.h"
#include "checks/text_contracts.h"
#include "checks/worker_names.h"
#include "home/home.h"
#include "home/home_platform.h"
#include "home/kiv_command.h"
#include "process/line_reader.h"
#include "process/subprocess.h"
#include "runner/runner.h"
#include "soak/soak.h"
#include "text/debug_quote.h"
#include "text/utf8.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Perch lifecycle: setup and stop.

void native_setup() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("setup").arg("testid"), "failed to run kiv setup testid");
  check_exit_code(result.status, 0, "setup should exit 0");
  check_contains(decode_lossy(result.err), "READY:testid", "setup stderr should contain 'READY:testid', got: {}");
  KIV_ASSERT(fs::exists(home.path() / ".yrt/kivery/testid/ready"));
}

void native_stop_nonexistent() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("stop").arg("nosuchid"), "failed to run kiv stop nosuchid");
  check_contains(decode_lossy(result.err), "STOPPED:nosuchid",
                 "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: {}");
  check_not_killed(result.status, "kiv stop nosuchid");
}

void native_stop_all() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("stop").arg("--all"), "failed to run kiv stop --all");
  check_exit_code(result.status, 0, "stop --all should exit 0");
  check_contains(decode_lossy(result.err), "STOPPED:all", "stop_all stderr should contain 'STOPPED:all', got: {}");
}

// ---------------------------------------------------------------------------
// Listing.

void native_list_empty() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("list"), "failed to run kiv list");
  check_exit_code(result.status, 0, "list empty should exit 0");
  check_empty(result.out, "list empty stdout should be empty");
  check_contains(decode_lossy(result.err), "No online listeners. Pass --all to include offline.",
                 "list_empty stderr should contain the LIST-05 hint, got: {}");
}

void native_list_one_default_terse() {
  const TestHome home = make_home();
  make_listener_perch(home.path(), "listone");
  const Output result = expect_run(kiv_command(home.path()).arg("list"), "failed to run kiv list");
  check_exit_code(result.status, 0, "list should exit 0");
  const std::string err = decode_lossy(result.err);
  check_contains(err, "ACTIVE:listone", "default list should contain 'ACTIVE:listone', got: {}");
  check_not_contains(err, "pending=", "default list must NOT contain 'pending=', got: {}");
  check_not_contains(err, R"("kiv_id")",
                     R"(default list must NOT contain info.json dump signature '"kiv_id"', got: {})");
}

void native_list_one_verbose_full() {
  const TestHome home = make_home();
  make_listener_perch(home.path(), "listvb");
  const Output result =
      expect_run(kiv_command(home.path()).arg("list").arg("--verbose"), "failed to run kiv list --verbose");
  check_exit_code(result.status, 0, "list --verbose should exit 0");
  const std::string err = decode_lossy(result.err);
  check_contains(err, "ACTIVE:listvb", "verbose list should contain 'ACTIVE:listvb', got: {}");
  check_contains(err, "pending=0", "verbose list should contain 'pending=0', got: {}");
  check_contains(err, R"("kiv_id")", R"(verbose list should contain info.json dump key '"kiv_id"', got: {})");
}

// ---------------------------------------------------------------------------
// Sessions.

void native_session_resume_empty() {
  const TestHome home = make_home();
  const Output result =
      expect_run(kiv_command(home.path()).arg("session-resume"), "failed to run kiv session-resume");
  check_exit_code(result.status, 0, "session-resume empty should exit 0");
}

void native_cleanup_session_empty() {
  const TestHome home = make_home();
  const Output result =
      expect_run(kiv_command(home.path()).arg("cleanup-session"), "failed to run kiv cleanup-session");
  check_exit_code(result.status, 0, "cleanup-session empty should exit 0");
}

// An agent's perch and its worker in the legacy flat layout, beside it. Only
// the worker-form id and the state tell the two apart.
void native_session_resume_skip_worker() {
  const TestHome home = make_home();
  const fs::path kivery = home.path() / ".yrt/kivery";
  create_dirs(kivery);
  create_dirs(kivery / "testbird/inbox");
  write_file(kivery / "testbird/ready", "");
  write_file(kivery / "testbird/info.json",
             R"({"kiv_id":"testbird","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"listener"})");
  create_dirs(kivery / "testbird-w1/inbox");
  write_file(kivery / "testbird-w1/ready", "");
  write_file(kivery / "testbird-w1/info.json",
             R"({"kiv_id":"testbird-w1","pid":999999,"mode":"listen","started":"2026-01-01T00:00:00Z","session_id":"test-session","state":"working"})");

  const Output result =
      expect_run(kiv_command(home.path()).arg("session-resume").input(""), "failed to run kiv session-resume");
  const std::string out = decode_lossy(result.out);
  // "testbird" alone would also match the worker's id; the second check rules it out.
  check_contains(out, "testbird", "session-resume should include normal perch 'testbird', got: {}");
  check_not_contains(out, "testbird-w1", "session-resume should NOT include worker perch 'testbird-w1', got: {}");
  check_not_killed(result.status, "kiv session-resume");
}

// ---------------------------------------------------------------------------
// Message delivery: deliver and reply.

// A closing run whose whole result, a failure to start included, is of no
// interest: the home goes away with everything in it anyway. It too is
// killed at the suite's bound for a call.
void run_discarding_result(const Command& command) {
  try {
    static_cast<void>(command.run_within(kCallEndLimit));
  } catch (const std::system_error&) {
  }
}

// The values of one delivery to a perch that `setup` has just created.
struct DeliverCase {
  std::string_view target, sender, body;
  std::string_view setup_failure, deliver_failure, exit_message, marker_message;
};

// Sets up the target, delivers the body and requires exit 0 and "SENT:<target>"
// on standard error; stops the perch once every check has passed.
void deliver_to_fresh_perch(const DeliverCase& c) {
  const TestHome home = make_home();
  const std::string target(c.target);
  expect_run(kiv_command(home.path()).arg("setup").arg(target), c.setup_failure);
  const Output result = expect_run(
      kiv_command(home.path()).arg("deliver").arg(target).arg(std::string(c.sender)).input(std::string(c.body)),
      c.deliver_failure);
  check_exit_code(result.status, 0, c.exit_message);
  check_contains(decode_lossy(result.err), "SENT:" + target, c.marker_message);
  run_discarding_result(kiv_command(home.path()).arg("stop").arg(target));
}

void native_deliver() {
  deliver_to_fresh_perch({.target = "recvr",
                          .sender = "senderid",
                          .body = "hello world\n",
                          .setup_failure = "setup recvr failed",
                          .deliver_failure = "deliver failed",
                          .exit_message = "deliver should exit 0",
                          .marker_message = "deliver stderr should contain 'SENT:recvr', got: {}"});
}

void native_deliver_no_target() {
  const TestHome home = make_home();
  const Output result = expect_run(kiv_command(home.path()).arg("deliver").arg("nosuchid").arg("fromid").input("msg\n"),
                                   "deliver_no_target failed");
  check_exit_code(result.status, 1, "deliver to nonexistent should exit 1");
  check_contains(decode_lossy(result.err), "NO_PERCH:nosuchid",
                 "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: {}");
}

void native_reply() {
  const TestHome home = make_home();
  // Preparations have no message of their own: a failure to run them
  // propagates as the error itself.
  static_cast<void>(run_bounded(kiv_command(home.path()).arg("setup").arg("replier")));
  static_cast<void>(run_bounded(kiv_command(home.path()).arg("setup").arg("target")));
  static_cast<void>(
      run_bounded(kiv_command(home.path()).arg("deliver").arg("replier").arg("target").input("original message\n")));
  const Output result = expect_run(
      kiv_command(home.path()).arg("reply").arg("target").arg("replier").input("reply body\n"), "reply failed");
  check_contains_either(decode_lossy(result.err), "REPLIED:", "NO_MESSAGES:",
                        "reply stderr should contain REPLIED or NO_MESSAGES, got: {}");
  check_not_killed(result.status, "kiv reply target replier");
  run_discarding_result(kiv_command(home.path()).arg("stop").arg("replier"));
  run_discarding_result(kiv_command(home.path()).arg("stop").arg("target"));
}

// The form that names both the target and the sender keeps working.
void native_deliver_with_both_args_backward_compat() {
  deliver_to_fresh_perch({.target = "recvbc",
                          .sender = "frombc",
                          .body = "compat test\n",
                          .setup_failure = "setup failed",
                          .deliver_failure = "deliver with both args failed",
                          .exit_message = "deliver with both args should exit 0",
                          .marker_message = "deliver with both args should succeed, got: {}"});
}

// ---------------------------------------------------------------------------
// Message delivery: polling.

// The largest file searched for a delivered body: a message is a line.
constexpr std::uintmax_t kSearchedFileBytes = 1 << 20;

// For a poller that did not end without printing the delivered body:
// whether any file under the perch holds it, so that the reader knows
// whether to look at the delivery or at the poller. `delivered` says what
// the delivery reported ("the delivery reported SENT:p2ptest").
std::string where_the_body_is(const fs::path& home, std::string_view perch, std::string_view delivered,
                              std::string_view body, const Output& polled) {
  if (polled.out.find(body) != std::string::npos) return {};
  const fs::path relative = fs::path(".yrt/kivery") / std::string(perch);
  std::error_code error;
  fs::recursive_directory_iterator it(home / relative, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error) || it->is_symlink(kind_error)) continue;
    if (it->file_size(kind_error) > kSearchedFileBytes || kind_error) continue;
    std::string text;
    if (read_file_bytes(it->path(), text)) continue;
    if (text.find(body) != std::string::npos) {
      return format("the delivered body is in {}, which the poller did not hand over",
                    (relative / fs::relative(it->path(), home / relative, kind_error)).generic_string());
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    return format("the files under {} could not be searched for the delivered body: {}",
                  {relative.generic_string(), describe_error(error)});
  }
  return format("{}, but no file under {} holds its body", {delivered, relative.generic_string()});
}

void native_poll_and_deliver() {
  const TestHome home = make_home();
  Child poller = expect_spawn(kiv_background_command(home.path()).arg("poll").arg("p2ptest").arg("--setup").arg("--once"),
                              "failed to spawn poll");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Output delivery = expect_run(
      kiv_command(home.path()).arg("deliver").arg("p2ptest").arg("sender").input("hello via tcp\n"), "deliver failed");
  check_contains(decode_lossy(delivery.err), "SENT:p2ptest", "deliver should confirm SENT:p2ptest, got: {}");
  check_not_killed(delivery.status, "kiv deliver p2ptest sender");
  const Output polled = collect_background(poller, "failed to wait for poll", [&](const Output& so_far) {
    return where_the_body_is(home.path(), "p2ptest", "the delivery reported SENT:p2ptest", "hello via tcp", so_far);
  });
  check_contains(decode_lossy(polled.out), "hello via tcp", "poll should have received the message, got stdout: {}");
  check_not_killed(polled.status, "kiv poll p2ptest --setup --once");
}

void native_spool_fallback() {
  const TestHome home = make_home();
  expect_run(kiv_command(home.path()).arg("setup").arg("spooltest"), "setup spooltest failed");
  const Output delivery =
      expect_run(kiv_command(home.path()).arg("deliver").arg("spooltest").arg("sender2").input("spooled message\n"),
                 "deliver to spooltest failed");
  check_exit_code(delivery.status, 0);
  Child poller = expect_spawn(kiv_background_command(home.path()).arg("poll").arg("spooltest").arg("--once"),
                              "failed to spawn poll for spool test");
  const Output polled = collect_background(poller, "failed to wait for poll spool", [&](const Output& so_far) {
    return where_the_body_is(home.path(), "spooltest", "the delivery exited 0", "spooled message", so_far);
  });
  check_contains_either(decode_lossy(polled.out), "spooled message", "__REPLY_TO__:sender2",
                        "poll should have received the spooled message, got stdout: {}");
  check_not_killed(polled.status, "kiv poll spooltest --once");
}

// ---------------------------------------------------------------------------
// Message delivery: deferred sends.

// After the poller has ended, how long its output may take to reach its end
// (a descendant that kept the pipe open delays it).
constexpr std::chrono::seconds kReaderEndLimit{10};

// What a poller that the normal send did not end had done: whether it woke
// and printed the message, or printed nothing at all, so that the reader of
// the failure knows whether to look at its waking or at its exit.
std::string unended_poller(const LineReader::Seen& seen) {
  constexpr std::string_view unended = "had not exited within 2 s of the normal send; the suite killed it";
  if (seen.bytes == 0) return format("poll printed nothing on stdout and {}", unended);
  const std::string bytes = std::to_string(seen.bytes);
  if (seen.lines.find("REAL_MESSAGE") != std::string::npos) {
    return format("poll printed {} bytes on stdout, REAL_MESSAGE among them, but {}", {bytes, unended});
  }
  return format("poll printed {} bytes on stdout, no complete line of them with REAL_MESSAGE, and {}", {bytes, unended});
}

void deferred_send_does_not_wake_idle_poll() {
  using Clock = std::chrono::steady_clock;
  const TestHome home = make_home();
  Child poller = expect_spawn(kiv_background_command(home.path()).arg("poll").arg("parent").arg("--setup").arg("--once"),
                              "failed to spawn poll parent");
  const std::unique_ptr<LineReader> reader = poller.read_stdout_lines();
  if (!reader) fail("poll stdout missing");
  const auto query = [&poller] {
    try {
      return poller.try_wait();
    } catch (const std::system_error& error) {
      fail(format("try_wait failed: {}", describe_error(error)));
    }
  };

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Output deferred = expect_run(
      kiv_command(home.path()).arg("send").arg("parent").arg("notifier").arg("--deferred").input("DEFERRED_NOTICE\n"),
      "kiv send --deferred failed");
  check_exit_code(deferred.status, 0,
           format("kiv send --deferred should exit 0; stderr: {}", decode_lossy(deferred.err)));

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  if (const std::optional<ExitStatus> early = query()) {
    fail(format("poll child exited early after deferred send (status: {}); stdout captured: {}",
                {early->describe(), reader->snapshot()}));
  }
  check_not_contains(reader->snapshot(), "DEFERRED_NOTICE",
                     "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: {}");

  const Output normal =
      expect_run(kiv_command(home.path()).arg("send").arg("parent").arg("notifier").input("REAL_MESSAGE\n"),
                 "kiv send failed");
  check_exit_code(normal.status, 0,
           format("kiv send (normal) should exit 0; stderr: {}", decode_lossy(normal.err)));

  // The clock is read before every query, and no query follows the deadline.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
  bool ended = false;
  while (Clock::now() < deadline) {
    if (const std::optional<ExitStatus> status = query()) {
      check_success(*status, "poll should exit successfully; got: {}");
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    // What it had printed by the deadline. Read after the kill, it would
    // depend on whether the reader had met the end of the pipe yet, which
    // makes a line of an unfinished one.
    const LineReader::Seen seen = reader->seen();
    poller.kill();
    try {
      static_cast<void>(poller.wait());
    } catch (const std::system_error&) {
      // Already reaped, or beyond reach: the failure below says what matters.
    }
    fail(format("normal send did not wake poll within 2 s; captured stdout: {}", seen.lines), unended_poller(seen));
  }

  if (!reader->wait_for_end(kReaderEndLimit)) {
    fail(format("poll's standard output did not end within {} s after poll exited; captured stdout: {}",
                {std::to_string(kReaderEndLimit.count()), reader->snapshot()}));
  }
  const std::string all = reader->snapshot();
  check_contains(all, "REAL_MESSAGE", "poll must deliver REAL_MESSAGE on normal send; got: {}");
  check_contains(all, "DEFERRED_NOTICE", "on wake, poll should drain all messages incl. deferred; got: {}");
}

// ---------------------------------------------------------------------------
// Identity resolution.

// The fixed part of the tool's answer when it cannot tell whose perch a
// command acts for.
constexpr std::string_view kResolutionError = "Could not determine your perch";

// A command under test that must not learn the caller's identity from the
// suite's environment. Preparation and clean-up runs keep KIV_SESSION_ID.
Command kiv_command_without_session(const fs::path& home) {
  Command command = kiv_command(home);
  command.env_remove("KIV_SESSION_ID");
  return command;
}

// The messages of one resolution-error check, in the order they are checked.
struct ResolutionMessages {
  std::string_view run_failure;
  std::string_view exit_status;
  std::string_view missing_error;  // "{}": the decoded standard error
};

// Runs `command` to completion and requires the resolution error: exit code 1,
// then the error text on standard error. Returns the decoded standard error.
std::string expect_resolution_error(const Command& command, const ResolutionMessages& messages) {
  const Output result = expect_run(command, messages.run_failure);
  check_exit_code(result.status, 1, messages.exit_status);
  std::string err = decode_lossy(result.err);
  check_contains(err, kResolutionError, messages.missing_error);
  return err;
}

// The target exists, so only the missing sender can make the delivery fail.
void native_deliver_without_from_arg_resolution_error() {
  const TestHome home = make_home();
  expect_run(kiv_command(home.path()).arg("setup").arg("targetid"), "setup failed");
  const std::string err = expect_resolution_error(
      kiv_command_without_session(home.path()).arg("deliver").arg("targetid").input("test message\n"),
      {"deliver without from failed", "deliver without from should exit 1 when resolution fails",
       "deliver without from stderr should contain resolution error, got: {}"});
  check_contains(err, "kiv send", "error should contain command hint, got: {}");
  run_discarding_result(kiv_command(home.path()).arg("stop").arg("targetid"));
}

// No perch is called sometarget: the tool must still answer about the
// missing identity, not the missing target.
void native_reply_without_my_id_resolution_error() {
  const TestHome home = make_home();
  expect_resolution_error(kiv_command_without_session(home.path()).arg("reply").arg("sometarget").input("reply body\n"),
                          {"reply without my_id failed", "reply without my_id should exit 1 when resolution fails",
                           "reply without my_id should show resolution error, got: {}"});
}

void native_send_without_from_resolution_error() {
  const TestHome home = make_home();
  expect_resolution_error(kiv_command_without_session(home.path()).arg("send").arg("sometarget").input("send body\n"),
                          {"send without from failed", "send without from should exit 1 when resolution fails",
                           "send without from should show resolution error, got: {}"});
}

void native_reboot_without_id_resolution_error() {
  const TestHome home = make_home();
  expect_resolution_error(kiv_command_without_session(home.path()).arg("reboot"),
                          {"reboot without id failed", "reboot without id should exit 1 when resolution fails",
                           "reboot without id should show resolution error, got: {}"});
}

// ---------------------------------------------------------------------------
// Live commands.

// The header of the argument parser's usage text. Only standard error counts.
constexpr std::string_view kUsageHeader = "Usage:";

// Whatever the commune itself makes of the perch, its command line must parse.
void native_live_commune_with_explicit_id() {
  const TestHome home = make_home();
  expect_run(kiv_command(home.path()).arg("setup").arg("communer"), "setup failed");
  const Output result = expect_run(
      kiv_command_without_session(home.path()).arg("live").arg("commune").arg("communer").input("my commune message"),
      "commune with explicit id failed");
  check_not_contains(decode_lossy(result.err), kUsageHeader,
                     "commune with explicit id should not produce usage error, got: {}");
  check_not_killed(result.status, "kiv live commune communer");
  run_discarding_result(kiv_command(home.path()).arg("stop").arg("communer"));
}

// Any exit status and any error of the commune's own will do; a usage text,
// in either spelling of its header, will not.
void native_live_commune_without_self_id_resolution_error() {
  const TestHome home = make_home();
  const Output result =
      expect_run(kiv_command_without_session(home.path()).arg("live").arg("commune").arg("hello").input("world"),
                 "commune without self_id failed");
  const std::string err = decode_lossy(result.err);
  constexpr std::string_view message =
      "commune without self_id should not produce the argument parser's usage error, got: {}";
  check_not_contains(err, kUsageHeader, message);
  check_not_contains(err, "usage:", message);
  check_not_killed(result.status, "kiv live commune hello");
}

void native_live_psyche_download_without_self_id_resolution_error() {
  const TestHome home = make_home();
  const std::string err = expect_resolution_error(
      kiv_command_without_session(home.path()).arg("live").arg("psyche-download"),
      {"psyche-download without self_id failed", "psyche-download without self_id should exit 1 when resolution fails",
       "psyche-download without self_id should show resolution error, got: {}"});
  check_not_contains(err, kUsageHeader,
                     "psyche-download should not show the argument parser's usage error, got: {}");
}

// `true` is signoff's flag, never the caller's perch id.
void native_live_signoff_with_true_as_first_arg() {
  const TestHome home = make_home();
  const std::string err =
      expect_resolution_error(kiv_command_without_session(home.path()).arg("live").arg("signoff").arg("true"),
                              {"signoff true failed", "signoff true should exit 1 when resolution fails",
                               "signoff true should attempt resolution and show error, got: {}"});
  check_not_contains(err, kUsageHeader, "signoff true should not show the argument parser's usage error, got: {}");
}

// ---------------------------------------------------------------------------
// Worker perches: the sub-agent start hook.

// A perch record with its fields in the order kiv_id, started, mode, pid,
// session_id, state: the tool must not depend on member order.
std::string order_b_record(std::string_view kiv_id, std::string_view pid, std::string_view session_id,
                           std::string_view state) {
  return format(R"({"kiv_id":"{}","started":"2026-05-21T00:00:00Z","mode":"listen","pid":{},"session_id":"{}","state":"{}"})",
                {kiv_id, pid, session_id, state});
}

// A seeded perch directory: inbox first, then the ready marker when wanted,
// then the record.
void seed_perch(const fs::path& dir, std::string_view record, bool ready) {
  create_dirs(dir / "inbox");
  if (ready) write_file(dir / "ready", "");
  write_file(dir / "info.json", record);
}

std::string own_pid() { return std::to_string(current_process_id()); }

// Runs `kiv hook-subagent-start` for `parent_id` with a SubagentStart event on
// its standard input, and returns what it left. Its exit status is free: a
// host hook may refuse as it likes.
Output run_subagent_start_hook(const fs::path& home, std::string_view parent_id, std::string_view session_id,
                               std::string_view agent_id) {
  const std::string event =
      format(R"({"session_id":"{}","cwd":".","hook_event_name":"SubagentStart","agent_id":"{}"})", {session_id, agent_id});
  // kiv_command's three variables and three piped streams, plus the parent.
  Command command = kiv_command(home);
  command.arg("hook-subagent-start").env("KIV_PARENT_ID", std::string(parent_id));
  Child child = expect_spawn(command, "spawn _subagent_start");
  if (!child.has_stdin()) fail("stdin");
  // The tool reads the event, then end of input. A failed write stops the
  // test with its error. A child that closed its input unread (EPIPE) is no
  // failure: whether it did so before or after the write is a matter of
  // scheduling, so it is judged by what it left, as any run's input is.
  const std::error_code error = child.write_input(event);
  if (error && error != std::errc::broken_pipe) fail(describe_error(std::system_error(error)));
  return collect_background(child, "wait_with_output");
}

// A worker perch may only appear inside its parent's perch; a hook that
// cannot make one must say so on standard error.
void nested_worker_layout() {
  constexpr std::string_view parent = "phase25nw";
  constexpr std::string_view session = "phase25-test-session";
  const TestHome home = make_home();
  const fs::path kivery = home.path() / ".yrt/kivery";
  const fs::path sessions = home.path() / ".yrt/sessions";
  seed_perch(kivery / parent, order_b_record(parent, own_pid(), session, "listener"), true);
  write_file(kivery / parent / ".working-counter", "0");
  create_dirs(sessions);
  // Another way for the tool to find the parent; the test stands without it.
  static_cast<void>(try_write_file(sessions / (std::string(session) + ".json"), format(R"({"kiv_id":"{}"})", parent)));

  const Output result = run_subagent_start_hook(home.path(), parent, session, "claude-agent");
  const std::string err = decode_lossy(result.err);
  const fs::path nested = kivery / parent / "nested";
  const bool nested_worker = has_worker_entry(nested, parent);
  const bool flat_worker = has_worker_entry(kivery, parent);
  const bool no_op_signal = err.find("no_parent") != std::string::npos || err.find("could not") != std::string::npos ||
                            err.find("AUTO-SETUP") != std::string::npos;
  if (!nested_worker && !no_op_signal) {
    fail(format("expected a nested worker perch under {} OR the hook to surface a no-op stderr signal; stderr={}",
                {debug_quoted(nested.string()), err}));
  }
  if (flat_worker) {
    fail(format("no worker perch should ever land at the legacy flat layout under kivery/<parent>-w{N}; stderr={}", err));
  }
  check_not_killed(result.status, "kiv hook-subagent-start");
}

// ---------------------------------------------------------------------------
// Worker perches: doctor.

// One live and one orphaned worker in the nested layout; doctor must report
// the orphan and, without --fix, touch nothing.
void sweep_own_orphaned_workers_e2e() {
  constexpr std::string_view parent = "phase25sweep";
  constexpr std::string_view session = "phase25-sweep";
  const TestHome home = make_home();
  const fs::path perch = home.path() / ".yrt/kivery" / parent;
  const std::string live_id = std::string(parent) + "-w1";
  const std::string orphan_id = std::string(parent) + "-w2";
  seed_perch(perch, order_b_record(parent, own_pid(), session, "listener"), true);
  seed_perch(perch / "nested" / live_id, order_b_record(live_id, own_pid(), session, "working"), true);
  // No process has the largest 32-bit id, and the orphan has no ready marker.
  seed_perch(perch / "nested" / orphan_id, order_b_record(orphan_id, "4294967295", session, "working"), false);

  // Run to completion like any other call, but within the bound of a
  // background child's wait, so that a doctor that hangs fails the test.
  Child doctor = expect_spawn(kiv_command(home.path()).arg("doctor"), "failed to run kiv doctor");
  const Output result = collect_background(doctor, "failed to run kiv doctor");
  check_contains(decode_lossy(result.err), "orphan worker perches detected",
                 "expected D-21 'orphan worker perches detected' line in doctor output, got: {}");
  std::error_code error;
  if (!fs::exists(perch / "nested" / live_id / "info.json", error)) {
    fail("alive nested worker must survive a read-only doctor call");
  }
  check_not_killed(result.status, "kiv doctor");
}

// ---------------------------------------------------------------------------
// The Psyche prompt template.

// The template as embedded when the suite was built; editing psyche.md takes
// a rebuild to reach these two tests.
void psyche_md_contains_25_3_absorption_section() { check_psyche_absorption_section(PSYCHE_MD); }

void psyche_md_forbids_projects_write_tool_calls() { check_psyche_forbids_project_writes(PSYCHE_MD); }

// ---------------------------------------------------------------------------
// Skill files.

// Read when the test runs: an edited skill file counts without a rebuild.
void skill_files_have_no_project_context_name_attr() { check_skill_files(project_root()); }

// ---------------------------------------------------------------------------
// The test table, a row per test named after its function, in ascending
// byte order of names (checked when compiled). The template and skill file
// checks run no tool: they still run when the tool cannot be run.

constexpr auto kTests = std::to_array<TestCase>({
    KIVTEST_CASE(deferred_send_does_not_wake_idle_poll),
    KIVTEST_CASE(native_cleanup_session_empty),
    KIVTEST_CASE(native_deliver),
    KIVTEST_CASE(native_deliver_no_target),
    KIVTEST_CASE(native_deliver_with_both_args_backward_compat),
    KIVTEST_CASE(native_deliver_without_from_arg_resolution_error),
    KIVTEST_CASE(native_list_empty),
    KIVTEST_CASE(native_list_one_default_terse),
    KIVTEST_CASE(native_list_one_verbose_full),
    KIVTEST_CASE(native_live_commune_with_explicit_id),
    KIVTEST_CASE(native_live_commune_without_self_id_resolution_error),
    KIVTEST_CASE(native_live_psyche_download_without_self_id_resolution_error),
    KIVTEST_CASE(native_live_signoff_with_true_as_first_arg),
    KIVTEST_CASE(native_poll_and_deliver),
    KIVTEST_CASE(native_reboot_without_id_resolution_error),
    KIVTEST_CASE(native_reply),
    KIVTEST_CASE(native_reply_without_my_id_resolution_error),
    KIVTEST_CASE(native_send_without_from_resolution_error),
    KIVTEST_CASE(native_session_resume_empty),
    KIVTEST_CASE(native_session_resume_skip_worker),
    KIVTEST_CASE(native_setup),
    KIVTEST_CASE(native_spool_fallback),
    KIVTEST_CASE(native_stop_all),
    KIVTEST_CASE(native_stop_nonexistent),
    KIVTEST_CASE(nested_worker_layout),
    KIVTEST_CASE(psyche_md_contains_25_3_absorption_section, Needs::Nothing),
    KIVTEST_CASE(psyche_md_forbids_projects_write_tool_calls, Needs::Nothing),
    KIVTEST_CASE(skill_files_have_no_project_context_name_attr, Needs::Nothing),
    KIVTEST_CASE(sweep_own_orphaned_workers_e2e),
});
static_assert(in_byte_order(kTests), "kTests must list the tests in ascending byte order of names");

}  // namespace
}  // namespace kivtest

int main(int argc, char** argv) { return kivtest::run_tests(kivtest::kTests, argc, argv, kivtest::soak::run_soak); }
