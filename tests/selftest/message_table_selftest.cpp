// Every fixed failure message of the suite, each made to appear verbatim.
//
// One row per message: the message as the suite prints it ("{ANY}" for the
// varying parts), the test that prints it and the way to make it do so: a
// fault of the stand-in tool, the suite built against a tool that does not
// exist, a suite run in a hostile environment, or a direct call of the check
// with a faulty text or tree. A few messages cannot be provoked from outside
// the suite's process at all: their rows stay in the table with the reason,
// so that the completeness check knows them, but are no tests.
// A completeness check reads the suite's source and requires a row for every
// message literal that its checks receive.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checks/check.h"
#include "checks/text_contracts.h"
#include "message_literals.h"
#include "message_table.h"
#include "report/failure_block.h"
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

namespace fs = std::filesystem;

// Which branch proves a row. printed_message calls the row's function for Call and otherwise runs
// a built suite; provable_rows drops Unreachable before a test is made of it; only_message looks
// at Suite rows alone. A new value needs a decision in each of these places, because
// printed_message treats everything but Call as a suite run.
enum class Way {
  Suite,        // a run of a built suite, with a fault of the stand-in tool or of its surroundings
  Call,         // a direct call of the check that stops the test
  Unreachable,  // nothing outside the suite's process can make it print this
};

// One flat record serves all three ways, so which fields count depends on `way`, and the helpers
// below fill in just the ones that matter. The text fields are views: what they point at has to
// outlive the table, so a row takes string literals, or text built at run time that went through
// keep().
struct MessageRow {
  // Without a "{ANY}" the whole message has to be equal, final newline included. A row ending in
  // "got: " therefore also proves that nothing was printed after it.
  std::string_view message;  // as printed; "{ANY}" matches any text
  std::string_view test;     // the suite's test (for a Call row: the test whose check is called)
  Way way = Way::Suite;
  std::string_view scenario;  // Suite: the stand-in's fault, "" for none
  std::string_view suite = kFaultySuite;
  SuiteOptions options;              // Suite: extra runner options and environment
  bool children_reaped_away = false;  // Suite: run it with SIGCHLD ignored, so that its waits fail
  // A plain function pointer, so a row's lambda cannot capture anything and must build its faulty
  // input itself.
  void (*call)() = nullptr;          // Call: stops with the message
  std::string_view why;              // Unreachable: the reason
};

// Base of the other row helpers: everything not set here keeps the defaults of MessageRow, that is
// a Suite row for the faulty-tool suite with no extra options. The three parameters have the same
// type, so a swapped pair compiles and shows up only when the row is run or looked up.
MessageRow tool(std::string_view scenario, std::string_view test, std::string_view message) {
  MessageRow row;
  row.message = message;
  row.test = test;
  row.scenario = scenario;
  return row;
}

MessageRow missing_tool(std::string_view test, std::string_view message) {
  MessageRow row = tool("", test, message);
  row.suite = kUnstartableToolSuite;
  return row;
}

// The suite inherits SIGCHLD ignored: the kernel reaps its children at once,
// so the first wait of a test fails with ECHILD. Later waits stay out of reach.
MessageRow children_reaped_away(std::string_view test, std::string_view message) {
  // Such a row has the same suite, scenario and test as a plain run of the reference tool, so only
  // the flag set below tells the two apart; only_message skips rows that carry it.
  MessageRow row = tool("", test, message);
  row.children_reaped_away = true;
  return row;
}

// For failures that need runner arguments or environment variables besides the fault. only_message
// passes over rows with either of them, so a scenario table cannot refer to a row made here, and
// such a row may share its fault and test with a plain one.
MessageRow with_options(std::string_view scenario, std::string_view test, SuiteOptions options,
                        std::string_view message) {
  MessageRow row = tool(scenario, test, message);
  row.options = std::move(options);
  return row;
}

// Here `test` only names the row and the suite test whose check is called; no suite is started.
// `fn` must not be null, since printed_message calls it unconditionally, and it must end by
// throwing a TestFailure.
MessageRow call(std::string_view test, void (*fn)(), std::string_view message) {
  MessageRow row = tool("", test, message);
  row.way = Way::Call;
  row.call = fn;
  return row;
}

// The row gets no test of its own but still counts as covering its literal in the completeness
// check. `why` is read by nobody but the maintainer, so it has to carry the whole argument for
// leaving the message unproved.
MessageRow unreachable(std::string_view test, std::string_view message, std::string_view why) {
  MessageRow row = tool("", test, message);
  row.way = Way::Unreachable;
  row.why = why;
  return row;
}

// Whether `text` matches `pattern`, in which every `hole` stands for any text.
bool matches(std::string_view text, std::string_view pattern, std::string_view hole) {
  // Cuts the pattern at its holes: n holes give n + 1 pieces, some of them empty. "got: {ANY}"
  // becomes "got: " and "", and "a{ANY}b{ANY}c" becomes "a", "b" and "c". `hole` must not be
  // empty, as an empty one would be found at the same position again and again and the loop would
  // not end.
  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0;;) {
    const std::size_t at = pattern.find(hole, pos);
    pieces.push_back(pattern.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (at == std::string_view::npos) break;
    pos = at + hole.size();
  }
  // No hole means plain equality. Without this case the single piece would be both first and last,
  // and the length test at the end would ask for room for it twice.
  if (pieces.size() == 1) return text == pattern;
  // The first piece is anchored at the start of the text, so "xa" does not match "a{ANY}". A
  // pattern that begins with a hole has an empty first piece, which fits any text.
  if (!text.starts_with(pieces.front())) return false;
  std::size_t pos = pieces.front().size();
  // The middle pieces must follow in order without overlapping. Taking the leftmost place for each
  // leaves the most text for those after it, so a failed search is final and no other placement
  // has to be tried.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    pos = text.find(pieces[i], pos);
    if (pos == std::string_view::npos) return false;
    pos += pieces[i].size();
  }
  // The last piece is anchored at the end, and the length test keeps it from reusing characters
  // already matched. For "ab" against "a{ANY}b{ANY}b" the middle "b" leaves pos at 2, the last "b"
  // would need a length of 3, and the text has 2, so there is no match although it does end in
  // "b".
  return text.size() >= pos + pieces.back().size() && text.ends_with(pieces.back());
}

// A private directory, removed with everything in it when released.
class ScratchDir {
 public:
  // The directory is made anew for each object, so rows that run side by side or one after another
  // do not see each other's files.
  ScratchDir() : path_(make_temp_dir("kiv_msgtable")) {}
  ~ScratchDir() { fs::remove_all(path_); }
  // Not copyable, because the destructor of a copy would remove the directory while the other
  // object still used it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------------------
// Faulty texts and trees for the direct calls.

constexpr std::string_view kAbsorption = "<absorption>\nAbsorbing inbound two-slice envelopes\n";
// Left out by the row that expects the 'YRT routes' message. That row still includes kContract, so
// the missing routing phrase is what stops it.
constexpr std::string_view kRouting = "YRT routes the envelope.\n";
// The forbidden tag with its name attribute. The template row adds it to a text that has all the
// required parts, so nothing but the tag can be at fault; kWithNamedTag uses the same text as a
// whole skill file.
constexpr std::string_view kNamedTag = "<project-context name=\"kiv\">\n";
// Left out by the row that expects the encoding contract message, which supplies the absorption
// section and the routing phrase.
constexpr std::string_view kContract = "The body is DECODED at LLM-stdin.\n";

// Joins the parts in the given order and runs the real check on the result. Each row gives what
// the earlier checks ask for and withholds or adds one thing, so the check stops at the intended
// message: no parts at all fail on the missing section, the bare "<absorption>" line on the
// missing title.
void check_template(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  check_psyche_absorption_section(text);
}

// Where a skill file stands in a scratch tree: text, nothing, or a directory.
struct SkillFile {
  // Text is the default, so `{}` in a row stands for a healthy file and only the file under test
  // has to be spelled out.
  enum Kind { Text, Absent, Directory } kind = Text;
  // Has to pass the skill file checks: the rows that expect a signoff message give `{}` for the
  // commune file and rely on getting past it. Ignored for the other two kinds.
  std::string_view text = "A skill file.\n";
};

// Builds both skill files below a fresh root and runs the real check on that root. The check
// reports the first file it objects to, so a row that gives both files the forbidden tag expects
// the message about commune.md, and the signoff row has to keep the commune file healthy. When the
// check throws, unwinding still removes the tree.
void check_skill_tree(SkillFile commune, SkillFile signoff) {
  const ScratchDir root;
  for (const auto& [relative, file] : {std::pair{kCommuneSkill, commune}, std::pair{kSignoffSkill, signoff}}) {
    const fs::path path = root.path() / relative;
    // The parent directories are made for an Absent file as well, so the file itself is the one
    // thing missing from the path.
    fs::create_directories(path.parent_path());
    // A directory in the file's place cannot be read as text. This gives the "Is a directory"
    // error, which does not depend on permissions and so also appears when the tests run as root.
    if (file.kind == SkillFile::Directory) fs::create_directory(path);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // text is on disk before the check opens the file. An Absent file matches neither condition
    // and is simply not written.
    if (file.kind == SkillFile::Text) std::ofstream(path, std::ios::binary) << file.text;
  }
  check_skill_files(root.path());
}

// Its text member keeps the default but is not written, because the kind decides.
constexpr SkillFile kAbsent{SkillFile::Absent};
// 0xC3 opens a two-byte UTF-8 sequence and needs a continuation byte from 0x80 to 0xBF, but "(" is
// 0x28, so the text is invalid. The "(" also ends the hex escape: a hex digit in its place would
// be read as part of the same escape.
constexpr SkillFile kInvalidUtf8{SkillFile::Text, "caf\xC3("};
constexpr SkillFile kWithNamedTag{SkillFile::Text, kNamedTag};

// ---------------------------------------------------------------------------
// The table.

constexpr std::string_view kMissing = ": No such file or directory (errno 2)";
// Like kMissing, the tail of a message as Linux words and numbers the error: ECHILD is 10 and
// ENOENT is 2. The leading ": " belongs to the constant, so a step's name is given without
// punctuation.
constexpr std::string_view kReaped = ": No child processes (errno 10)";

// after("setup failed", kMissing) gives "setup failed: No such file or directory (errno 2)". The
// result is a temporary string, so a row may hold a view of it only after keep() has stored it.
std::string after(std::string_view step, std::string_view error) { return std::string(step) + std::string(error); }

// The messages are kept alive here: rows hold views of them.
const std::string& keep(std::string text) {
  // Each string has its own allocation because views point into it. In a plain vector of strings,
  // growth would move the string objects, and a short text stored inside the object would move
  // with them and leave its views dangling. The vector is a function-local static so that it
  // exists by the first call, even if that comes from another file's static initialization.
  static std::vector<std::unique_ptr<std::string>> kept;
  kept.push_back(std::make_unique<std::string>(std::move(text)));
  return *kept.back();
}

// A start or wait that follows a successful run of the same test.
constexpr std::string_view kLaterRun =
    "a later start or wait of a test whose earlier runs succeeded: the program and the suite's own resources "
    "are the same for every run, so nothing outside the suite's process can make only this one fail";

// The order of the rows matters in one respect: a row's index is the number in its test's name, so
// inserting a row renumbers the tests after it. Two plain rows must not share suite, scenario and
// test, or only_message can no longer choose between them for a scenario table that refers to
// them.
std::vector<MessageRow> message_rows() {
  // For a step whose message is followed by the error of a failed start. missing("native_deliver",
  // "setup recvr failed") expects "setup recvr failed: No such file or directory (errno 2)" from
  // the suite whose tool cannot be started.
  const auto missing = [](std::string_view test, std::string_view step) {
    return missing_tool(test, keep(after(step, kMissing)));
  };
  // The counterpart for a failed wait: the tool does start, but the kernel has already discarded
  // its exit status, so the same step text ends in kReaped instead.
  const auto reaped = [](std::string_view test, std::string_view step) {
    return children_reaped_away(test, keep(after(step, kReaped)));
  };
  return {
      // Setup and stop.
      tool("always_fails", "native_setup", "setup should exit 0\n  expected: 0\n    actual: 1"),
      tool("setup_marker_on_stdout", "native_setup", "setup stderr should contain 'READY:testid', got: "),
      tool("setup_data_outside_yrt_home", "native_setup",
           R"(assertion failed: fs::exists(home.path() / ".yrt/kivery/testid/ready"))"),
      tool("always_fails", "native_stop_nonexistent", "stop_nonexistent stderr should contain 'STOPPED:nosuchid', got: "),
      tool("stop_exits_1", "native_stop_all", "stop --all should exit 0\n  expected: 0\n    actual: 1"),
      tool("identity_quiet_success", "native_stop_all", "stop_all stderr should contain 'STOPPED:all', got: "),
      missing("native_setup", "failed to run kiv setup testid"),
      missing("native_stop_nonexistent", "failed to run kiv stop nosuchid"),
      missing("native_stop_all", "failed to run kiv stop --all"),
      reaped("native_setup", "failed to run kiv setup testid"),

      // Listing.
      tool("always_fails", "native_list_empty", "list empty should exit 0\n  expected: 0\n    actual: 1"),
      tool("list_hint_on_stdout", "native_list_empty", "list empty stdout should be empty"),
      tool("identity_quiet_success", "native_list_empty", "list_empty stderr should contain the LIST-05 hint, got: "),
      tool("always_fails", "native_list_one_default_terse", "list should exit 0\n  expected: 0\n    actual: 1"),
      tool("list_hint_on_stdout", "native_list_one_default_terse", "default list should contain 'ACTIVE:listone', got: "),
      tool("list_terse_shows_pending", "native_list_one_default_terse",
           "default list must NOT contain 'pending=', got: ACTIVE:listone pending=0 {ANY}"),
      tool("list_terse_shows_record", "native_list_one_default_terse",
           R"(default list must NOT contain info.json dump signature '"kiv_id"', got: ACTIVE:listone {"kiv_id":"listone",{ANY})"),
      tool("always_fails", "native_list_one_verbose_full", "list --verbose should exit 0\n  expected: 0\n    actual: 1"),
      tool("identity_quiet_success", "native_list_one_verbose_full", "verbose list should contain 'ACTIVE:listvb', got: "),
      tool("list_verbose_pending_1", "native_list_one_verbose_full",
           "verbose list should contain 'pending=0', got: ACTIVE:listvb pending=1 {ANY}"),
      tool("list_verbose_key_value", "native_list_one_verbose_full",
           R"(verbose list should contain info.json dump key '"kiv_id"', got: ACTIVE:listvb pending=0 {kiv_id="listvb",{ANY})"),
      missing("native_list_empty", "failed to run kiv list"),
      missing("native_list_one_verbose_full", "failed to run kiv list --verbose"),

      // Sessions.
      tool("session_resume_exits_1", "native_session_resume_empty",
           "session-resume empty should exit 0\n  expected: 0\n    actual: 1"),
      tool("always_fails", "native_cleanup_session_empty",
           "cleanup-session empty should exit 0\n  expected: 0\n    actual: 1"),
      tool("session_resume_on_stderr", "native_session_resume_skip_worker",
           "session-resume should include normal perch 'testbird', got: "),
      tool("session_resume_names_worker", "native_session_resume_skip_worker",
           "session-resume should NOT include worker perch 'testbird-w1', got: resume: testbird\nresume: testbird-w1\n"),
      missing("native_session_resume_empty", "failed to run kiv session-resume"),
      missing("native_cleanup_session_empty", "failed to run kiv cleanup-session"),

      // Deliver and reply.
      tool("always_fails", "native_deliver", "deliver should exit 0\n  expected: 0\n    actual: 1"),
      tool("delivery_markers_on_stdout", "native_deliver", "deliver stderr should contain 'SENT:recvr', got: "),
      missing("native_deliver", "setup recvr failed"),
      tool("deliver_unknown_target_exits_2", "native_deliver_no_target",
           "deliver to nonexistent should exit 1\n  expected: 1\n    actual: 2"),
      tool("always_fails", "native_deliver_no_target",
           "deliver_no_target stderr should contain 'NO_PERCH:nosuchid', got: "),
      missing("native_deliver_no_target", "deliver_no_target failed"),
      tool("reply_prints_no_marker", "native_reply", "reply stderr should contain REPLIED or NO_MESSAGES, got: "),
      // The preparation runs have no message of their own: the error alone.
      missing_tool("native_reply", "No such file or directory"),
      children_reaped_away("native_reply", "No child processes"),
      unreachable("native_reply", "reply failed: {ANY}", kLaterRun),
      tool("always_fails", "native_deliver_with_both_args_backward_compat",
           "deliver with both args should exit 0\n  expected: 0\n    actual: 1"),
      tool("delivery_markers_on_stdout", "native_deliver_with_both_args_backward_compat",
           "deliver with both args should succeed, got: "),
      missing("native_deliver_with_both_args_backward_compat", "setup failed"),
      unreachable("native_deliver_with_both_args_backward_compat", "deliver with both args failed: {ANY}", kLaterRun),

      // Polling.
      missing("native_poll_and_deliver", "failed to spawn poll"),
      tool("always_fails", "native_poll_and_deliver", "deliver should confirm SENT:p2ptest, got: "),
      // The same message as native_deliver's second run.
      reaped("native_poll_and_deliver", "deliver failed"),
      unreachable("native_poll_and_deliver", "failed to wait for poll: {ANY}", kLaterRun),
      tool("poll_never_ends", "native_poll_and_deliver",
           "{ANY}/faulty_kiv poll p2ptest --setup --once did not end within 15 s and was killed; "
           "stdout: {ANY}hello via tcp{ANY}; stderr: {ANY}"),
      tool("poll_output_on_stderr", "native_poll_and_deliver", "poll should have received the message, got stdout: "),
      missing("native_spool_fallback", "setup spooltest failed"),
      unreachable("native_spool_fallback", "deliver to spooltest failed: {ANY}", kLaterRun),
      // The one equality check without a message of its own.
      tool("always_fails", "native_spool_fallback",
           "values differ\n  expected: 0\n    actual: 1\n  compared: the exit status of `kiv deliver spooltest sender2`"),
      unreachable("native_spool_fallback", "failed to spawn poll for spool test: {ANY}", kLaterRun),
      unreachable("native_spool_fallback", "failed to wait for poll spool: {ANY}", kLaterRun),
      tool("poll_output_on_stderr", "native_spool_fallback",
           "poll should have received the spooled message, got stdout: "),

      // The deferred send.
      missing("deferred_send_does_not_wake_idle_poll", "failed to spawn poll parent"),
      unreachable("deferred_send_does_not_wake_idle_poll", "poll stdout missing",
                  "the poller's standard output is a pipe by construction and is taken once"),
      unreachable("deferred_send_does_not_wake_idle_poll", "pipe2: {ANY}",
                  "the line reader's wake-up pipe needs no more descriptors than the poller's start just before it"),
      reaped("deferred_send_does_not_wake_idle_poll", "kiv send --deferred failed"),
      tool("always_fails", "deferred_send_does_not_wake_idle_poll",
           "kiv send --deferred should exit 0; stderr: \n  expected: 0\n    actual: 1"),
      tool("send_deferred_wakes_poll", "deferred_send_does_not_wake_idle_poll",
           "poll child exited early after deferred send (status: exit status: 0); "
           "stdout captured: {ANY}DEFERRED_NOTICE{ANY}"),
      unreachable("deferred_send_does_not_wake_idle_poll", "try_wait failed: {ANY}",
                  "the poller is the suite's own child and is reaped only by this query; with SIGCHLD ignored the "
                  "send before it fails first"),
      tool("send_deferred_wakes_endless_poll", "deferred_send_does_not_wake_idle_poll",
           "deferred send must not wake idle poll, but stdout contained DEFERRED_NOTICE: {ANY}DEFERRED_NOTICE{ANY}"),
      unreachable("deferred_send_does_not_wake_idle_poll", "kiv send failed: {ANY}", kLaterRun),
      tool("send_normal_exits_1", "deferred_send_does_not_wake_idle_poll",
           "kiv send (normal) should exit 0; stderr: {ANY}SENT:parent{ANY}\n  expected: 0\n    actual: 1"),
      tool("poll_exits_1_after_handover", "deferred_send_does_not_wake_idle_poll",
           "poll should exit successfully; got: exit status: 1"),
      tool("poll_sleeps_through_send", "deferred_send_does_not_wake_idle_poll",
           "normal send did not wake poll within 2 s; captured stdout: \n"
           "poll printed nothing on stdout and had not exited within 2 s of the normal send; the suite killed it"),
      tool("poll_leaves_stdout_open", "deferred_send_does_not_wake_idle_poll",
           "poll's standard output did not end within 10 s after poll exited; captured stdout: {ANY}"),
      tool("poll_invalid_utf8_lines", "deferred_send_does_not_wake_idle_poll",
           "poll must deliver REAL_MESSAGE on normal send; got: "),
      tool("poll_crlf_bodies_deferred_lost", "deferred_send_does_not_wake_idle_poll",
           "on wake, poll should drain all messages incl. deferred; got: REAL_MESSAGE\n"),

      // Resolution errors.
      missing("native_deliver_without_from_arg_resolution_error", "setup failed"),
      unreachable("native_deliver_without_from_arg_resolution_error", "deliver without from failed: {ANY}", kLaterRun),
      tool("identity_quiet_success", "native_deliver_without_from_arg_resolution_error",
           "deliver without from should exit 1 when resolution fails\n  expected: 1\n    actual: 0"),
      tool("identity_error_lowercase", "native_deliver_without_from_arg_resolution_error",
           "deliver without from stderr should contain resolution error, got: could not determine your perch{ANY}"),
      tool("identity_error_without_hint", "native_deliver_without_from_arg_resolution_error",
           "error should contain command hint, got: Could not determine your perch.\n"),
      missing("native_reply_without_my_id_resolution_error", "reply without my_id failed"),
      tool("identity_quiet_success", "native_reply_without_my_id_resolution_error",
           "reply without my_id should exit 1 when resolution fails\n  expected: 1\n    actual: 0"),
      tool("identity_error_lowercase", "native_reply_without_my_id_resolution_error",
           "reply without my_id should show resolution error, got: could not determine your perch{ANY}"),
      missing("native_send_without_from_resolution_error", "send without from failed"),
      tool("identity_quiet_success", "native_send_without_from_resolution_error",
           "send without from should exit 1 when resolution fails\n  expected: 1\n    actual: 0"),
      tool("always_fails", "native_send_without_from_resolution_error",
           "send without from should show resolution error, got: "),
      missing("native_reboot_without_id_resolution_error", "reboot without id failed"),
      tool("killed_by_signal", "native_reboot_without_id_resolution_error",
           "reboot without id should exit 1 when resolution fails\n  expected: 1\n    actual: -1 (killed by signal 9, SIGKILL)"),
      tool("identity_error_lowercase", "native_reboot_without_id_resolution_error",
           "reboot without id should show resolution error, got: could not determine your perch{ANY}"),

      // Live commands.
      unreachable("native_live_commune_with_explicit_id", "commune with explicit id failed: {ANY}", kLaterRun),
      tool("identity_usage_error_exit_2", "native_live_commune_with_explicit_id",
           "commune with explicit id should not produce usage error, got: Usage: kiv live [ARGS]...\n"),
      missing("native_live_commune_without_self_id_resolution_error", "commune without self_id failed"),
      tool("live_lowercase_usage", "native_live_commune_without_self_id_resolution_error",
           "commune without self_id should not produce the argument parser's usage error, got: {ANY}\nusage: kiv "
           "live <commune|psyche-download|signoff> [ARGS]...\n"),
      missing("native_live_psyche_download_without_self_id_resolution_error", "psyche-download without self_id failed"),
      tool("identity_usage_error_exit_2", "native_live_psyche_download_without_self_id_resolution_error",
           "psyche-download without self_id should exit 1 when resolution fails\n  expected: 1\n    actual: 2"),
      tool("identity_error_on_stdout", "native_live_psyche_download_without_self_id_resolution_error",
           "psyche-download without self_id should show resolution error, got: "),
      tool("identity_usage_after_error", "native_live_psyche_download_without_self_id_resolution_error",
           "psyche-download should not show the argument parser's usage error, got: Could not determine your "
           "perch{ANY}\nUsage: kiv live [ARGS]...\n"),
      missing("native_live_signoff_with_true_as_first_arg", "signoff true failed"),
      tool("identity_quiet_success", "native_live_signoff_with_true_as_first_arg",
           "signoff true should exit 1 when resolution fails\n  expected: 1\n    actual: 0"),
      tool("live_signoff_true_as_id", "native_live_signoff_with_true_as_first_arg",
           "signoff true should attempt resolution and show error, got: NO_PERCH:true\n"),
      tool("identity_usage_after_error", "native_live_signoff_with_true_as_first_arg",
           "signoff true should not show the argument parser's usage error, got: Could not determine your "
           "perch{ANY}\nUsage: kiv live [ARGS]...\n"),

      // Worker perches.
      missing("nested_worker_layout", "spawn _subagent_start"),
      unreachable("nested_worker_layout", "stdin", "the hook's standard input is a pipe by construction"),
      unreachable("nested_worker_layout", "{ANY} (errno {ANY})",
                  "the event goes into a pipe the suite has just made; the one error a tool can cause there, "
                  "a closed input (EPIPE), is no failure"),
      reaped("nested_worker_layout", "wait_with_output"),
      tool("always_fails", "nested_worker_layout",
           "expected a nested worker perch under \"{ANY}/.yrt/kivery/phase25nw/nested\" OR the hook to surface "
           "a no-op stderr signal; stderr="),
      tool("workers_hook_both_layouts", "nested_worker_layout",
           "no worker perch should ever land at the legacy flat layout under kivery/<parent>-w{N}; stderr="),
      missing("sweep_own_orphaned_workers_e2e", "failed to run kiv doctor"),
      // The same message, from the wait.
      reaped("sweep_own_orphaned_workers_e2e", "failed to run kiv doctor"),
      tool("workers_doctor_line_on_stdout", "sweep_own_orphaned_workers_e2e",
           "expected D-21 'orphan worker perches detected' line in doctor output, got: "),
      tool("workers_doctor_deletes_live_record", "sweep_own_orphaned_workers_e2e",
           "alive nested worker must survive a read-only doctor call"),

      // No crash passes: each command under test whose exit status is left
      // free, crashing after doing everything right.
      tool("crash_after_output", "native_stop_nonexistent", "kiv stop nosuchid crashed: killed by signal 11 (SIGSEGV)"),
      tool("crash_after_output", "native_session_resume_skip_worker",
           "kiv session-resume crashed: killed by signal 11 (SIGSEGV)"),
      tool("crash_after_output", "native_reply",
           "kiv reply target replier crashed: killed by signal 11 (SIGSEGV)\n"
           "an earlier call, `kiv setup replier`, was killed by SIGSEGV (and 2 more earlier calls that did not exit "
           "by themselves)"),
      tool("crash_after_output", "native_poll_and_deliver",
           "kiv deliver p2ptest sender crashed: killed by signal 11 (SIGSEGV)"),
      tool("crash_poll_after_output", "native_poll_and_deliver",
           "kiv poll p2ptest --setup --once crashed: killed by signal 11 (SIGSEGV)"),
      tool("crash_poll_after_output", "native_spool_fallback",
           "kiv poll spooltest --once crashed: killed by signal 11 (SIGSEGV)"),
      tool("killed_by_signal", "native_live_commune_with_explicit_id",
           "kiv live commune communer crashed: killed by signal 9 (SIGKILL)\n"
           "an earlier call, `kiv setup communer`, was killed by SIGKILL"),
      tool("crash_after_output", "native_live_commune_without_self_id_resolution_error",
           "kiv live commune hello crashed: killed by signal 11 (SIGSEGV)"),
      tool("crash_after_output", "nested_worker_layout", "kiv hook-subagent-start crashed: killed by signal 11 (SIGSEGV)"),
      tool("crash_after_output", "sweep_own_orphaned_workers_e2e", "kiv doctor crashed: killed by signal 11 (SIGSEGV)"),

      // The Psyche template, each check failing in its turn.
      call("psyche_md_contains_25_3_absorption_section", +[] { check_template({}); },
           "psyche.md must have <absorption> section (25.3-02 Plan 02)"),
      call("psyche_md_contains_25_3_absorption_section", +[] { check_template({"<absorption>\n"}); },
           "psyche.md <absorption> section title missing"),
      call("psyche_md_contains_25_3_absorption_section", +[] { check_template({kAbsorption, kContract}); },
           "psyche.md must teach 'YRT routes' phrasing (codex HIGH)"),
      call("psyche_md_contains_25_3_absorption_section",
           +[] { check_template({kAbsorption, kRouting, kNamedTag, kContract}); },
           "Option A locked: no name= attr allowed in psyche.md"),
      call("psyche_md_contains_25_3_absorption_section", +[] { check_template({kAbsorption, kRouting}); },
           "psyche.md must reference Plan 03 encoding contract (DECODED at LLM-stdin)"),
      call("psyche_md_forbids_projects_write_tool_calls",
           +[] { check_psyche_forbids_project_writes("Do NOT issue Write tool calls to projects/"); },
           "psyche.md must forbid LLM Write to projects/... paths (D-E-06)"),

      // The skill files: missing, unreadable, not UTF-8, naming the tag.
      call("skill_files_have_no_project_context_name_attr", +[] { check_skill_tree(kAbsent, {}); },
           "commune.md must exist: cannot read {ANY}/plugin/yrt/skills/commune/commune.md: No such file or directory (errno 2)"),
      call("skill_files_have_no_project_context_name_attr",
           +[] { check_skill_tree({SkillFile::Directory}, {}); }, "commune.md must exist: cannot read {ANY}/plugin/yrt/skills/commune/commune.md: Is a directory (errno 21)"),
      call("skill_files_have_no_project_context_name_attr", +[] { check_skill_tree(kInvalidUtf8, {}); },
           "commune.md must exist: stream did not contain valid UTF-8"),
      call("skill_files_have_no_project_context_name_attr", +[] { check_skill_tree({}, kAbsent); },
           "signoff/SKILL.md must exist: cannot read {ANY}/plugin/yrt/skills/signoff/SKILL.md: No such file or directory (errno 2)"),
      call("skill_files_have_no_project_context_name_attr", +[] { check_skill_tree({}, kInvalidUtf8); },
           "signoff/SKILL.md must exist: stream did not contain valid UTF-8"),
      call("skill_files_have_no_project_context_name_attr", +[] { check_skill_tree(kWithNamedTag, kWithNamedTag); },
           "Option A locked: no name= attr allowed in commune.md (cycle-3 MEDIUM)"),
      call("skill_files_have_no_project_context_name_attr", +[] { check_skill_tree({}, kWithNamedTag); },
           "Option A locked: no name= attr allowed in signoff/SKILL.md (cycle-3 MEDIUM)"),

      // Test homes and fixture steps. The suite's own fresh home is always
      // writable, so the fixture steps are called on a faulty path instead.
      with_options("", "native_setup", {{}, {{"TMPDIR", "/nonexistent/kiv-msgtable"}}},
                   "cannot find the temporary directory: No such file or directory"),
      with_options("", "native_setup", {{}, {{"TMPDIR", "/proc"}}},
                   "cannot create a test home under /proc: No such file or directory"),
      call("native_session_resume_skip_worker",
           +[] {
             // Removed while the exception from create_dirs unwinds through this lambda, so the
             // row leaves nothing behind although it ends in a failure.
             const ScratchDir dir;
             // An empty regular file that the next line uses as if it were a directory. The
             // temporary stream is closed at the end of the statement, so the file exists by then.
             std::ofstream(dir.path() / "file") << "";
             // A path through a regular file fails with ENOTDIR whoever runs the test, while a
             // directory without write permission would not stop root.
             create_dirs(dir.path() / "file" / "kivery");
           },
           "filesystem error: cannot create directories: Not a directory [{ANY}/file/kivery]"),
      call("nested_worker_layout",
           +[] {
             const ScratchDir dir;
             // The directory "missing" is not created, so opening the file for writing fails with
             // ENOENT.
             write_file(dir.path() / "missing" / "ready", "");
           },
           "cannot write {ANY}/missing/ready: No such file or directory (errno 2)"),

      // The runner's timeout, with a tool still running, with none, and for a
      // test that does not return after it.
      with_options("hang_setup", "native_setup", {{"--timeout", "1"}, {{"FAULTY_KIV_PIDS", "/dev/null"}}},
                   "timed out after 1 s; still running: {ANY}/faulty_kiv setup testid"),
      with_options("msg_poll_holds_stdout_briefly", "deferred_send_does_not_wake_idle_poll", {{"--timeout", "3"}, {}},
                   "timed out after 3 s; no child process was running"),
      with_options("poll_leaves_stdout_open", "deferred_send_does_not_wake_idle_poll", {{"--timeout", "3"}, {}},
                   "timed out after 3 s; no child process was running (the test had not returned 2 s later and was "
                   "abandoned)"),
      unreachable("native_setup", "unknown exception", "every stop of the suite throws a standard exception"),

      // A run to completion that never ends, killed at the suite's bound.
      tool("list_never_ends", "native_list_one_verbose_full",
           "{ANY}/faulty_kiv list --verbose did not end within 15 s and was killed; stdout: ; stderr: "),

      // Where the delivered body is, after a poller that did not end.
      tool("deliver_discards_message", "native_poll_and_deliver",
           "{ANY} did not end within 15 s and was killed; {ANY}\n"
           "the delivery reported SENT:p2ptest, but no file under .yrt/kivery/p2ptest holds its body"),
      tool("deliver_discards_message", "native_spool_fallback",
           "{ANY} did not end within 15 s and was killed; {ANY}\n"
           "the delivery exited 0, but no file under .yrt/kivery/spooltest holds its body"),
      tool("poll_ignores_inbox", "native_poll_and_deliver",
           "{ANY} did not end within 15 s and was killed; {ANY}\n"
           "the delivered body is in .yrt/kivery/p2ptest/{ANY}, which the poller did not hand over"),
      unreachable("native_poll_and_deliver",
                  "{ANY}\nthe files under .yrt/kivery/p2ptest could not be searched for the delivered body: {ANY}",
                  "only a perch the tool made unreadable fails the search; such a perch would also keep the "
                  "test's home from being removed, and a suite run as root reads it all the same"),
  };
}

// Builds the table on the first call and keeps it for the rest of the run. As a function-local
// static it is ready even when it is first asked for during another file's static initialization,
// where the order between files is not fixed. References and indices into it stay valid because it
// is const.
const std::vector<MessageRow>& all_rows() {
  static const std::vector<MessageRow> rows = message_rows();
  return rows;
}

// ---------------------------------------------------------------------------
// Proving a row.

struct Verdict {
  // Stays different from the expected 1 unless a real exit code replaces it, so a suite that was
  // killed cannot pass for one that reported a failed test.
  int exit_code = -1;
  std::string report;
  bool left_temporary_files = false;
};

// Like run_suite, but able to start the suite with SIGCHLD ignored.
Verdict run_row_suite(const MessageRow& row) {
  // A fresh directory for each run, so whatever is found in it afterwards was left by this one
  // run.
  const std::string tmp = make_temp_dir("kiv_msgtable");
  const Command command = suite_command(row.suite, row.scenario, row.test, tmp, row.options);
  // An ignored signal stays ignored across fork and exec, whereas a handler would be reset, so
  // setting it before the spawn is what passes it on to the suite. The setting belongs to the
  // whole process, which is why it is put back straight after the spawn and not at the end of the
  // function.
  if (row.children_reaped_away) ::signal(SIGCHLD, SIG_IGN);
  Child suite = command.spawn();
  // The suite has inherited the disposition; this process waits as usual.
  if (row.children_reaped_away) ::signal(SIGCHLD, SIG_DFL);
  const Child::Collected collected = suite.wait_with_output();
  // is_empty has to be asked before remove_all deletes the directory. The report is the suite's
  // standard output alone.
  Verdict verdict{collected.output.status.code_or_minus_one(), collected.output.out, !fs::is_empty(tmp)};
  fs::remove_all(tmp);
  return verdict;
}

// Gets the message a row really produces, from a thrown TestFailure for a Call row and from the
// report of a suite run otherwise. When there is none it records a failure and returns an empty
// string, so the caller needs no special case. It must not be given an Unreachable row, which it
// would run as an ordinary suite.
std::string printed_message(const MessageRow& row) {
  if (row.way == Way::Call) {
    try {
      // Only a TestFailure counts as the check stopping the test. An exception of another type
      // leaves this function and is reported by googletest as a failure of the row.
      row.call();
    } catch (const TestFailure& failure) {
      return failure.message();
    }
    // Reached when the check accepted the faulty input. The failure recorded here does not end the
    // test, so the caller still goes on to compare the empty message.
    ADD_FAILURE() << "the call did not stop the test";
    return {};
  }
  const Verdict verdict = run_row_suite(row);
  // The expectations here are not fatal, so one run can report a wrong exit code, leftover files
  // and a wrong message together. The report is attached because it is the only trace of what the
  // suite did.
  EXPECT_EQ(verdict.exit_code, 1) << verdict.report;
  EXPECT_FALSE(verdict.left_temporary_files) << "the suite left files in its temporary directory";
  const std::optional<std::string> message = extract_failure_message(verdict.report, row.test);
  if (!message) ADD_FAILURE() << "no failure reported for " << row.test << ":\n" << verdict.report;
  return message.value_or("");
}

// The parameter is an index into all_rows() and not the row itself, so a test can be named by its
// place in the table and the row is not copied.
class MessageTable : public testing::TestWithParam<std::size_t> {};

TEST_P(MessageTable, IsPrintedVerbatim) {
  const MessageRow& row = all_rows()[GetParam()];
  const std::string message = printed_message(row);
  // Here the row is the pattern and the printed message the text. In covers() it is the other way
  // round: the row is the text and the literal from the source is the pattern.
  EXPECT_TRUE(matches(message, row.message, "{ANY}")) << "printed:\n" << message << "\nexpected:\n" << row.message;
}

// Builds the unique name googletest needs for each parameter. Several rows share a test or even a
// test and a fault, so the index comes first; row 0 becomes "000_native_setup__always_fails".
std::string row_name(const testing::TestParamInfo<std::size_t>& info) {
  const MessageRow& row = all_rows()[info.param];
  // Adding 1000 and dropping the first digit pads the index to three places: 7 gives "1007" and
  // then "007". This holds for indices up to 999; from 1000 on the sum starts with 2 and the
  // numbers would repeat.
  std::string name = std::to_string(1000 + info.param).substr(1) + "_" + std::string(row.test);
  if (!row.scenario.empty()) name += "__" + std::string(row.scenario);
  // googletest accepts only letters, digits and underscores in a parameter's name, so anything
  // else becomes an underscore. The cast is needed because isalnum is undefined for negative char
  // values.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The rows that can be proved: an unreachable row is no test, and is named by
// its place in the table like the others.
std::vector<std::size_t> provable_rows() {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < all_rows().size(); ++i) {
    // Keeps the original index instead of renumbering, so the number in a test's name leads to its
    // row, and an unreachable row shows as a gap in the numbers.
    if (all_rows()[i].way != Way::Unreachable) rows.push_back(i);
  }
  return rows;
}

// ValuesIn copies the indices, so the temporary vector may go away; the tests look the rows up
// again through all_rows().
INSTANTIATE_TEST_SUITE_P(Messages, MessageTable, testing::ValuesIn(provable_rows()), row_name);

// ---------------------------------------------------------------------------
// Completeness: every message literal of the suite has a row.

// How a check prints its message: alone, after a run failure's error,
// before an equality failure's values, or as the command that crashed.
bool covers(const MessageRow& row, std::string_view literal) {
  // The row's message is matched as plain text against the literal, whose holes are "{}". A
  // "{ANY}" in the row is then just some text that a "{}" can take in: "{ANY}/kiv poll did not end
  // within 15 s" is covered by "{} did not end within {} s".
  const std::string pattern(literal);
  // Each accepted ending is spelled out because a mere prefix test would be too generous. "failed
  // to run kiv list" must not be covered by the row for "failed to run kiv list --verbose: ...",
  // and it is not, since after the literal only ": " or one of the other two endings may follow.
  return matches(row.message, pattern, "{}") || matches(row.message, pattern + ": {}", "{}") ||
         matches(row.message, pattern + "\n  expected: {}", "{}") ||
         matches(row.message, pattern + " crashed: killed by signal {}", "{}");
}

std::string read_source(std::string_view relative) {
  std::ifstream in(fs::path(kSuiteSourceDir) / relative, std::ios::binary);
  // Does not stop the test. A file that cannot be opened is read as an empty text, so its literals
  // are missing from the count while the remaining sources are still checked.
  EXPECT_TRUE(in) << "cannot read " << relative;
  std::ostringstream text;
  // Copies the file byte for byte. Reading with >> would drop the whitespace, which matters inside
  // string literals and in the conditions of KIV_ASSERT.
  text << in.rdbuf();
  return text.str();
}

// Reads the sources that hold the messages and looks for a row for each literal found. A new
// message fails here until it gets a row. A source file that starts to hold messages has to be
// added to the list below, or its literals go unnoticed.
TEST(MessageTableCompleteness, EveryMessageOfTheSuiteHasARow) {
  std::size_t found = 0;
  std::string uncovered;
  for (const std::string_view source :
       {"native_kiv.cpp", "support/checks/check.cpp", "support/home/home.cpp", "support/checks/text_contracts.cpp"}) {
    for (const std::string& literal : extract_message_literals(read_source(source))) {
      ++found;
      // Any kind of row will do, including an unreachable one, and one row may cover several
      // literals. This shows only that the message is in the table; that it is really printed is
      // shown by the MessageTable tests.
      const bool covered =
          std::any_of(all_rows().begin(), all_rows().end(), [&](const MessageRow& row) { return covers(row, literal); });
      // Collects all the gaps before failing, so that one run shows every literal that still needs
      // a row and the file it comes from.
      if (!covered) uncovered += "  " + std::string(source) + ": \"" + literal + "\"\n";
    }
  }
  // A reading that finds next to nothing has lost track of the source.
  EXPECT_GT(found, 100u);
  EXPECT_TRUE(uncovered.empty()) << "messages without a row in the message table:\n" << uncovered;
}

// The reading of the source on a fixture of every form it knows.
TEST(MessageLiterals, FindsTheMessageArgumentsOnly) {
  // The raw string has its own delimiter, cpp, because the fixture itself contains a raw string
  // ending in )" and would otherwise stop there. Next to the forms to be found stand others that
  // must give nothing: a commented-out call, a message passed as a variable, a two-argument
  // system_error, a comparison with ==.
  constexpr std::string_view source = R"cpp(
    // check_eq(a, b, "a comment");
    check_eq(code, 0, "setup should exit " "0");
    check_contains(err, "READY:testid", "stderr: {}, got: \"{}\"");
    check_not_contains(err, kUsage, message);
    expect_run(kiv_command(home).arg("setup, now"), "failed to run kiv setup");
    fail(format(R"(raw "{}" message)", {x}));
    fail("cannot write " + file.string());
    fail(describe_error(error));
    const auto event = format(R"({"not":"a message"})", {x});
    check_success(status, "poll should exit successfully; got: {}");
    check_not_killed(result.status, "kiv stop nosuchid");
    deliver_to_fresh_perch({.target = "recvr", .setup_failure = "setup recvr failed"});
    expect_resolution_error(command, {"run failed", format("exit {}", x), "missing: {}"});
    constexpr std::string_view message = "a message: {}";
    throw std::system_error(errno, std::generic_category(), "pipe2");
    throw std::system_error(errno, std::generic_category());
    if (message == "not a declaration") {}
    KIV_ASSERT(fs::exists(home.path()   /  "ready"));
  )cpp";
  // In order of appearance. Adjacent literals are joined, "cannot write " followed by + gets a
  // "{}", and the condition of KIV_ASSERT loses its extra spaces. "setup recvr failed" appears
  // once: the call's brace list yields nothing, since its elements begin with a dot, and the name
  // setup_failure then finds the literal, while .target is passed over.
  const std::vector<std::string> expected = {
      "setup should exit 0",       "stderr: {}, got: \"{}\"", "failed to run kiv setup",
      "raw \"{}\" message",        "cannot write {}",         "poll should exit successfully; got: {}",
      "kiv stop nosuchid",
      "setup recvr failed",        "run failed",              "exit {}",
      "missing: {}",               "a message: {}",           "pipe2",
      "assertion failed: fs::exists(home.path() / \"ready\")",
  };
  // Compares the whole list, so a literal picked up by mistake, a repeat or a changed order fails
  // as well as a missing one.
  EXPECT_EQ(extract_message_literals(source), expected);
}

TEST(MessageTableMatching, HolesMatchAnyTextAndTheRestExactly) {
  EXPECT_TRUE(matches("got: abc", "got: {ANY}", "{ANY}"));
  // A hole may stand for no text at all.
  EXPECT_TRUE(matches("got: ", "got: {ANY}", "{ANY}"));
  EXPECT_TRUE(matches("a-x-b-y-c", "a{ANY}b{ANY}c", "{ANY}"));
  // Without a hole even one extra newline is a difference.
  EXPECT_FALSE(matches("got: abc\n", "got: abc", "{ANY}"));
  EXPECT_FALSE(matches("xa", "a{ANY}", "{ANY}"));
  // The one "b" in the text cannot serve both the middle and the last piece.
  EXPECT_FALSE(matches("ab", "a{ANY}b{ANY}b", "{ANY}"));
  // covers() looks only at the row's message, so the fault and the test can stay empty.
  EXPECT_TRUE(covers(tool("", "", "setup failed: No such file"), "setup failed"));
  EXPECT_FALSE(covers(tool("", "", "failed to run kiv list --verbose: No such file"), "failed to run kiv list"));
  EXPECT_TRUE(covers(tool("", "", "list should exit 0\n  expected: 0\n    actual: 1"), "list should exit 0"));
  EXPECT_TRUE(covers(tool("", "", "{ANY}/kiv poll did not end within 15 s"), "{} did not end within {} s"));
  EXPECT_TRUE(covers(tool("", "", "kiv doctor crashed: killed by signal 9 (SIGKILL)"), "kiv doctor"));
  // The command's name must be directly followed by " crashed", so a crash of the command with
  // other arguments does not count for the shorter name.
  EXPECT_FALSE(covers(tool("", "", "kiv doctor --fix crashed: killed by signal 9 (SIGKILL)"), "kiv doctor"));
}

}  // namespace

// ---------------------------------------------------------------------------
// The rows as the scenario tables refer to them.

namespace {

// Finds the one plain row for a suite, fault and test, where plain means run without extra options
// and without SIGCHLD ignored. It counts the matches instead of stopping at the first, because two
// rows with the same key would make the scenario's expectation depend on their order.
std::string_view only_message(std::string_view suite, std::string_view scenario, std::string_view test) {
  const MessageRow* found = nullptr;
  std::size_t count = 0;
  for (const MessageRow& row : all_rows()) {
    // Comparing the keys alone would not do. Call and Unreachable rows also carry the default
    // suite and an empty scenario. And "poll_leaves_stdout_open" has two rows for the
    // deferred-send test, one plain and one with a timeout of 3 s; only the plain one describes a
    // run without options.
    if (row.way == Way::Suite && row.suite == suite && row.scenario == scenario && row.test == test &&
        !row.children_reaped_away && row.options.args.empty() && row.options.env.empty()) {
      found = &row;
      ++count;
    }
  }
  if (count == 1) return found->message;
  return keep("<" + std::to_string(count) + " rows of the message table for the fault '" + std::string(scenario) +
              "' in " + std::string(test) + ", where one was expected>");
}

}  // namespace

std::string_view table_message(std::string_view scenario, std::string_view test) {
  return only_message(kFaultySuite, scenario, test);
}

// The empty scenario is the one missing_tool() gives its rows, so the two have to stay in step.
std::string_view unstartable_message(std::string_view test) { return only_message(kUnstartableToolSuite, "", test); }

// The fault and the test serve both as the scenario to run and as the key of its expected message,
// so the two cannot drift apart. A scenario that expects another fault's message calls
// table_message itself.
Scenario table_row(std::string_view scenario, std::string_view test) {
  return Scenario{scenario, test, table_message(scenario, test)};
}

// For a row that ends at "got: " when the scenario's tool prints something after it. Since a
// message without a hole must match in full, the rest has to be added: "deliver stderr should
// contain 'SENT:recvr', got: " and "sent:recvr\n" give the complete message of the lower-case
// marker.
std::string_view joined(std::string_view head, std::string_view tail) {
  return keep(std::string(head) + std::string(tail));
}

}  // namespace kivtest::selftest
