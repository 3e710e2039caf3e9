// Self-tests of the listing, session, identity-resolution and live-command
// tests against faulty tools.
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "message_table.h"
#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

// Each constant is the name of a test in the suite under test. A row below names the fault given
// to the tool, the test run against it and the failure message that must come out; an empty fault
// name is the reference tool, and empty braces expect a pass. Only the spelling links a name to
// its test, and message_table_selftest.cpp spells the same names again, so a renamed test has to
// be changed in both places.
constexpr std::string_view kListEmpty = "native_list_empty";
constexpr std::string_view kListTerse = "native_list_one_default_terse";
constexpr std::string_view kListVerbose = "native_list_one_verbose_full";
constexpr std::string_view kResumeEmpty = "native_session_resume_empty";
constexpr std::string_view kCleanupEmpty = "native_cleanup_session_empty";
constexpr std::string_view kResumeSkipWorker = "native_session_resume_skip_worker";
constexpr std::string_view kDeliverResolution = "native_deliver_without_from_arg_resolution_error";
constexpr std::string_view kReplyResolution = "native_reply_without_my_id_resolution_error";
constexpr std::string_view kSend = "native_send_without_from_resolution_error";
constexpr std::string_view kReboot = "native_reboot_without_id_resolution_error";
constexpr std::string_view kCommuneWithId = "native_live_commune_with_explicit_id";
constexpr std::string_view kCommuneWithoutId = "native_live_commune_without_self_id_resolution_error";
constexpr std::string_view kPsycheDownload = "native_live_psyche_download_without_self_id_resolution_error";
constexpr std::string_view kSignoff = "native_live_signoff_with_true_as_first_arg";

KIV_SCENARIO_TABLE(
    Listing,
    // The reference tool passes.
    Scenario{"", kListEmpty, {}}, Scenario{"", kListTerse, {}}, Scenario{"", kListVerbose, {}},
    // Exit status first, then standard output before the hint.
    table_row("always_fails", kListEmpty),
    table_row("always_fails", kListTerse),
    table_row("always_fails", kListVerbose),
    table_row("list_hint_on_stdout", kListEmpty),
    Scenario{"list_newline_on_stdout", kListEmpty, table_message("list_hint_on_stdout", kListEmpty)},
    table_row("list_hint_on_stdout", kListTerse),
    table_row("identity_quiet_success", kListEmpty),
    table_row("identity_quiet_success", kListVerbose),
    // The terse listing shows neither the pending count nor the record.
    table_row("list_terse_shows_pending", kListTerse),
    table_row("list_terse_shows_record", kListTerse),
    Scenario{"list_terse_shows_pending", kListVerbose, {}},
    // The verbose listing shows both, the record with its quoted key.
    table_row("list_verbose_key_value", kListVerbose),
    table_row("list_verbose_pending_1", kListVerbose),
    Scenario{"list_verbose_key_value", kListTerse, {}},
    // Markers may stand inside longer lines; undecodable bytes do not matter.
    Scenario{"markers_prefixed", kListEmpty, {}}, Scenario{"markers_prefixed", kListTerse, {}},
    Scenario{"identity_invalid_utf8", kListVerbose, {}},
    // A listing that never ends is killed at the suite's bound for a call
    // and fails its test with what it printed.
    table_row("list_never_ends", kListVerbose));

KIV_SCENARIO_TABLE(
    Sessions,
    // The reference tool passes.
    Scenario{"", kResumeEmpty, {}}, Scenario{"", kCleanupEmpty, {}}, Scenario{"", kResumeSkipWorker, {}},
    Scenario{"session_missing_data_dir", kResumeEmpty, table_message("session_resume_exits_1", kResumeEmpty)},
    Scenario{"session_missing_data_dir", kCleanupEmpty, table_message("always_fails", kCleanupEmpty)},
    Scenario{"session_missing_data_dir", kResumeSkipWorker, {}},
    table_row("session_resume_names_worker", kResumeSkipWorker),
    table_row("session_resume_on_stderr", kResumeSkipWorker),
    Scenario{"identity_quiet_success", kResumeSkipWorker, table_message("session_resume_on_stderr", kResumeSkipWorker)},
    // The skip-worker test leaves the exit status free; the empty-home tests do not.
    Scenario{"session_resume_exits_1", kResumeSkipWorker, {}},
    table_row("session_resume_exits_1", kResumeEmpty),
    table_row("always_fails", kCleanupEmpty),
    Scenario{"identity_quiet_success", kResumeEmpty, {}}, Scenario{"identity_quiet_success", kCleanupEmpty, {}});

KIV_SCENARIO_TABLE(
    Resolution,
    // The reference tool passes.
    Scenario{"", kDeliverResolution, {}}, Scenario{"", kReplyResolution, {}},
    Scenario{"", kSend, {}}, Scenario{"", kReboot, {}},
    // The exit status is checked before any text.
    table_row("identity_quiet_success", kDeliverResolution),
    table_row("identity_quiet_success", kReplyResolution),
    table_row("identity_quiet_success", kSend),
    Scenario{"identity_quiet_success", kReboot,
             "reboot without id should exit 1 when resolution fails\n  expected: 1\n    actual: 0"},
    Scenario{"identity_usage_error_exit_2", kDeliverResolution,
             "deliver without from should exit 1 when resolution fails\n  expected: 1\n    actual: 2"},
    table_row("killed_by_signal", kReboot),
    // The error text is exact, case-sensitive and on standard error.
    table_row("identity_error_lowercase", kDeliverResolution),
    table_row("identity_error_lowercase", kReplyResolution),
    Scenario{"identity_error_lowercase", kSend, joined(table_message("always_fails", kSend), "could not determine your perch{ANY}")},
    table_row("identity_error_lowercase", kReboot),
    Scenario{"identity_error_on_stdout", kDeliverResolution, "deliver without from stderr should contain resolution error, got: "},
    table_row("always_fails", kSend),
    // Only deliver needs the hint at the send command.
    table_row("identity_error_without_hint", kDeliverResolution),
    Scenario{"identity_error_without_hint", kReplyResolution, {}}, Scenario{"identity_error_without_hint", kReboot, {}},
    // The resolution-error tests look for no usage text; markers may stand inside longer lines.
    Scenario{"identity_usage_after_error", kReboot, {}}, Scenario{"identity_usage_after_error", kDeliverResolution, {}},
    Scenario{"markers_prefixed", kDeliverResolution, {}}, Scenario{"markers_prefixed", kSend, {}},
    Scenario{"identity_invalid_utf8", kReplyResolution, {}});

KIV_SCENARIO_TABLE(
    LiveCommands,
    // The reference tool passes.
    Scenario{"", kCommuneWithId, {}}, Scenario{"", kCommuneWithoutId, {}}, Scenario{"", kPsycheDownload, {}},
    Scenario{"", kSignoff, {}},
    // The commune tests leave the exit status free: any failure of the commune's own passes.
    Scenario{"always_fails", kCommuneWithId, {}}, Scenario{"always_fails", kCommuneWithoutId, {}},
    Scenario{"live_commune_own_error", kCommuneWithId, {}}, Scenario{"live_commune_own_error", kCommuneWithoutId, {}},
    Scenario{"identity_quiet_success", kCommuneWithId, {}}, Scenario{"identity_quiet_success", kCommuneWithoutId, {}},
    // A usage text fails every test, before or after a right answer.
    table_row("identity_usage_error_exit_2", kCommuneWithId),
    Scenario{"identity_usage_error_exit_2", kCommuneWithoutId,
             "commune without self_id should not produce the argument parser's usage error, got: Usage: kiv live "
             "[ARGS]...\n"},
    table_row("identity_usage_error_exit_2", kPsycheDownload),
    table_row("identity_usage_after_error", kPsycheDownload),
    table_row("identity_usage_after_error", kSignoff),
    // The lower-case header counts only for the commune without an id.
    table_row("live_lowercase_usage", kCommuneWithoutId),
    Scenario{"live_lowercase_usage", kCommuneWithId, {}}, Scenario{"live_lowercase_usage", kPsycheDownload, {}},
    Scenario{"live_lowercase_usage", kSignoff, {}},
    // Standard output is never looked at.
    Scenario{"live_usage_on_stdout", kCommuneWithId, {}}, Scenario{"live_usage_on_stdout", kCommuneWithoutId, {}},
    Scenario{"live_usage_on_stdout", kPsycheDownload, {}}, Scenario{"live_usage_on_stdout", kSignoff, {}},
    // Resolution is required where it is checked.
    table_row("live_signoff_true_as_id", kSignoff),
    table_row("identity_quiet_success", kSignoff),
    Scenario{"identity_error_lowercase", kPsycheDownload, joined(table_message("identity_error_on_stdout", kPsycheDownload), "could not determine your perch{ANY}")},
    Scenario{"identity_error_lowercase", kSignoff,
             "signoff true should attempt resolution and show error, got: could not determine your perch{ANY}"},
    table_row("identity_error_on_stdout", kPsycheDownload),
    Scenario{"markers_prefixed", kSignoff, {}});

// Sets (or, given nullptr, removes) an environment variable of this process,
// which every suite run inherits, for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer to the name and not a copy, since the destructor needs the name again; the
  // caller's string must therefore outlive the object, as the literals used here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // getenv returns a pointer into the environment itself, which the set call below may overwrite
    // or invalidate. The old value is therefore copied first; in the other order the destructor
    // would put back the new value.
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // A variable that was absent is removed again and does not come back as an empty string, which
  // getenv would report as set.
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  // Changes the environment of the whole process and nothing in the object, hence const. A null
  // value means removal; an empty string means set but empty.
  void set(const char* value) const {
    // The final 1 tells setenv to replace a value that exists. With 0 a KIV_SESSION_ID inherited
    // from the shell would stay, and the test would run with the wrong id.
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

// With KIV_SESSION_ID in the suite's environment, the commands under test still
// run without it, while the preparation runs (setup) still see it.
TEST(SessionVariable, IsRemovedFromTheCommandsUnderTestOnly) {
  // The object needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // and the suites started below would no longer inherit the variable.
  const ScopedEnv session("KIV_SESSION_ID", "suite-session");
  for (const std::string_view test : {kDeliverResolution, kReplyResolution, kSend, kReboot, kCommuneWithId,
                                      kCommuneWithoutId, kPsycheDownload, kSignoff}) {
    // A pass means something here because the next test shows that the same fault does make tests
    // fail when the variable is missing from the preparation.
    expect_verdict({"identity_session_from_env", test, {}});
    expect_verdict({"", test, {}});
  }
  for (const std::string_view test : {kListEmpty, kResumeEmpty, kCleanupEmpty, kResumeSkipWorker}) {
    expect_verdict({"", test, {}});
  }
}

// The stand-in tells the two sides apart: without the variable in the
// suite's environment, its preparation check fails the deliver test.
TEST(SessionVariable, TheStandInNoticesAPreparationRunWithoutIt) {
  // Removal has to be explicit, since whoever starts the self-tests may have the variable set; the
  // preparation would then find it and the expected failures would not appear.
  const ScopedEnv no_session("KIV_SESSION_ID", nullptr);
  // The deliver test checks the status first, so the tool's complaint shows as status 2 in place
  // of 1 and its text is not printed.
  expect_verdict({"identity_session_from_env", kDeliverResolution,
                  "deliver without from should exit 1 when resolution fails\n  expected: 1\n    actual: 2"});
  // The commune test leaves the status free, so here the complaint has to carry a usage header to
  // be noticed, and the printed text then names the missing variable.
  expect_verdict({"identity_session_from_env", kCommuneWithId,
                  "commune with explicit id should not produce usage error, got: Usage: setup ran without "
                  "KIV_SESSION_ID\n"});
}

TEST(MissingTool, IdentityRunFailuresNameTheStepAndTheError) {
  // Each test and the test of the message table whose start failure it shares.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {kListEmpty, kListEmpty},
      {kListTerse, kListEmpty},
      {kListVerbose, kListVerbose},
      {kResumeEmpty, kResumeEmpty},
      {kCleanupEmpty, kCleanupEmpty},
      {kResumeSkipWorker, kResumeEmpty},
      {kDeliverResolution, kDeliverResolution},
      {kReplyResolution, kReplyResolution},
      {kSend, kSend},
      {kReboot, kReboot},
      {kCommuneWithId, kDeliverResolution},
      {kCommuneWithoutId, kCommuneWithoutId},
      {kPsycheDownload, kPsycheDownload},
      {kSignoff, kSignoff},
  };
  for (const auto& [test, same_as] : rows) {
    expect_verdict({"", test, unstartable_message(same_as)}, kUnstartableToolSuite);
  }
}

}  // namespace
}  // namespace kivtest::selftest
