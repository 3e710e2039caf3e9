// Self-tests of the listing, session, identity-resolution and live-command
// tests against faulty tools.
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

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
    Scenario{"always_fails", kListEmpty, "list empty should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"always_fails", kListTerse, "list should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"always_fails", kListVerbose, "list --verbose should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"list_hint_on_stdout", kListEmpty, "list empty stdout should be empty"},
    Scenario{"list_newline_on_stdout", kListEmpty, "list empty stdout should be empty"},
    Scenario{"list_hint_on_stdout", kListTerse, "default list should contain 'ACTIVE:listone', got: "},
    Scenario{"identity_quiet_success", kListEmpty, "list_empty stderr should contain the LIST-05 hint, got: "},
    Scenario{"identity_quiet_success", kListVerbose, "verbose list should contain 'ACTIVE:listvb', got: "},
    // The terse listing shows neither the pending count nor the record.
    Scenario{"list_terse_shows_pending", kListTerse,
             "default list must NOT contain 'pending=', got: ACTIVE:listone pending=0 {ANY}"},
    Scenario{"list_terse_shows_record", kListTerse,
             R"(default list must NOT contain info.json dump signature '"kiv_id"', got: ACTIVE:listone {"kiv_id":"listone",{ANY})"},
    Scenario{"list_terse_shows_pending", kListVerbose, {}},
    // The verbose listing shows both, the record with its quoted key.
    Scenario{"list_verbose_key_value", kListVerbose,
             R"(verbose list should contain info.json dump key '"kiv_id"', got: ACTIVE:listvb pending=0 {kiv_id="listvb",{ANY})"},
    Scenario{"list_verbose_pending_1", kListVerbose,
             "verbose list should contain 'pending=0', got: ACTIVE:listvb pending=1 {ANY}"},
    Scenario{"list_verbose_key_value", kListTerse, {}},
    // Markers may stand inside longer lines; undecodable bytes do not matter.
    Scenario{"markers_prefixed", kListEmpty, {}}, Scenario{"markers_prefixed", kListTerse, {}},
    Scenario{"identity_invalid_utf8", kListVerbose, {}},
    // A listing that never ends is killed at the suite's bound for a call
    // and fails its test with what it printed.
    Scenario{"list_never_ends", kListVerbose,
             "{ANY}/faulty_kiv list --verbose did not end within 15 s and was killed; stdout: ; stderr: "});

KIV_SCENARIO_TABLE(
    Sessions,
    // The reference tool passes.
    Scenario{"", kResumeEmpty, {}}, Scenario{"", kCleanupEmpty, {}}, Scenario{"", kResumeSkipWorker, {}},
    Scenario{"session_missing_data_dir", kResumeEmpty, "session-resume empty should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"session_missing_data_dir", kCleanupEmpty,
             "cleanup-session empty should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"session_missing_data_dir", kResumeSkipWorker, {}},
    Scenario{"session_resume_names_worker", kResumeSkipWorker,
             "session-resume should NOT include worker perch 'testbird-w1', got: resume: testbird\nresume: testbird-w1\n"},
    Scenario{"session_resume_on_stderr", kResumeSkipWorker, "session-resume should include normal perch 'testbird', got: "},
    Scenario{"identity_quiet_success", kResumeSkipWorker, "session-resume should include normal perch 'testbird', got: "},
    // The skip-worker test leaves the exit status free; the empty-home tests do not.
    Scenario{"session_resume_exits_1", kResumeSkipWorker, {}},
    Scenario{"session_resume_exits_1", kResumeEmpty, "session-resume empty should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"always_fails", kCleanupEmpty, "cleanup-session empty should exit 0\n  expected: 0\n    actual: 1"},
    Scenario{"identity_quiet_success", kResumeEmpty, {}}, Scenario{"identity_quiet_success", kCleanupEmpty, {}});

KIV_SCENARIO_TABLE(
    Resolution,
    // The reference tool passes.
    Scenario{"", kDeliverResolution, {}}, Scenario{"", kReplyResolution, {}},
    Scenario{"", kSend, {}}, Scenario{"", kReboot, {}},
    // The exit status is checked before any text.
    Scenario{"identity_quiet_success", kDeliverResolution,
             "deliver without from should exit 1 when resolution fails\n  expected: 1\n    actual: 0"},
    Scenario{"identity_quiet_success", kReplyResolution,
             "reply without my_id should exit 1 when resolution fails\n  expected: 1\n    actual: 0"},
    Scenario{"identity_quiet_success", kSend,
             "send without from should exit 1 when resolution fails\n  expected: 1\n    actual: 0"},
    Scenario{"identity_quiet_success", kReboot,
             "reboot without id should exit 1 when resolution fails\n  expected: 1\n    actual: 0"},
    Scenario{"identity_usage_error_exit_2", kDeliverResolution,
             "deliver without from should exit 1 when resolution fails\n  expected: 1\n    actual: 2"},
    Scenario{"killed_by_signal", kReboot,
             "reboot without id should exit 1 when resolution fails\n  expected: 1\n    actual: -1 (killed by signal 9, SIGKILL)"},
    // The error text is exact, case-sensitive and on standard error.
    Scenario{"identity_error_lowercase", kDeliverResolution,
             "deliver without from stderr should contain resolution error, got: could not determine your perch{ANY}"},
    Scenario{"identity_error_lowercase", kReplyResolution,
             "reply without my_id should show resolution error, got: could not determine your perch{ANY}"},
    Scenario{"identity_error_lowercase", kSend,
             "send without from should show resolution error, got: could not determine your perch{ANY}"},
    Scenario{"identity_error_lowercase", kReboot,
             "reboot without id should show resolution error, got: could not determine your perch{ANY}"},
    Scenario{"identity_error_on_stdout", kDeliverResolution, "deliver without from stderr should contain resolution error, got: "},
    Scenario{"always_fails", kSend, "send without from should show resolution error, got: "},
    // Only deliver needs the hint at the send command.
    Scenario{"identity_error_without_hint", kDeliverResolution,
             "error should contain command hint, got: Could not determine your perch.\n"},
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
    Scenario{"identity_usage_error_exit_2", kCommuneWithId,
             "commune with explicit id should not produce usage error, got: Usage: kiv live [ARGS]...\n"},
    Scenario{"identity_usage_error_exit_2", kCommuneWithoutId,
             "commune without self_id should not produce the argument parser's usage error, got: Usage: kiv live "
             "[ARGS]...\n"},
    Scenario{"identity_usage_error_exit_2", kPsycheDownload,
             "psyche-download without self_id should exit 1 when resolution fails\n  expected: 1\n    actual: 2"},
    Scenario{"identity_usage_after_error", kPsycheDownload,
             "psyche-download should not show the argument parser's usage error, got: Could not determine your "
             "perch{ANY}\nUsage: kiv live [ARGS]...\n"},
    Scenario{"identity_usage_after_error", kSignoff,
             "signoff true should not show the argument parser's usage error, got: Could not determine your "
             "perch{ANY}\nUsage: kiv live [ARGS]...\n"},
    // The lower-case header counts only for the commune without an id.
    Scenario{"live_lowercase_usage", kCommuneWithoutId,
             "commune without self_id should not produce the argument parser's usage error, got: {ANY}\nusage: kiv "
             "live <commune|psyche-download|signoff> [ARGS]...\n"},
    Scenario{"live_lowercase_usage", kCommuneWithId, {}}, Scenario{"live_lowercase_usage", kPsycheDownload, {}},
    Scenario{"live_lowercase_usage", kSignoff, {}},
    // Standard output is never looked at.
    Scenario{"live_usage_on_stdout", kCommuneWithId, {}}, Scenario{"live_usage_on_stdout", kCommuneWithoutId, {}},
    Scenario{"live_usage_on_stdout", kPsycheDownload, {}}, Scenario{"live_usage_on_stdout", kSignoff, {}},
    // Resolution is required where it is checked.
    Scenario{"live_signoff_true_as_id", kSignoff,
             "signoff true should attempt resolution and show error, got: NO_PERCH:true\n"},
    Scenario{"identity_quiet_success", kSignoff,
             "signoff true should exit 1 when resolution fails\n  expected: 1\n    actual: 0"},
    Scenario{"identity_error_lowercase", kPsycheDownload,
             "psyche-download without self_id should show resolution error, got: could not determine your perch{ANY}"},
    Scenario{"identity_error_lowercase", kSignoff,
             "signoff true should attempt resolution and show error, got: could not determine your perch{ANY}"},
    Scenario{"identity_error_on_stdout", kPsycheDownload,
             "psyche-download without self_id should show resolution error, got: "},
    Scenario{"markers_prefixed", kSignoff, {}});

// Sets (or, given nullptr, removes) an environment variable of this process,
// which every suite run inherits, for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    set(value);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) const {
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
  const ScopedEnv session("KIV_SESSION_ID", "suite-session");
  for (const std::string_view test : {kDeliverResolution, kReplyResolution, kSend, kReboot, kCommuneWithId,
                                      kCommuneWithoutId, kPsycheDownload, kSignoff}) {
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
  const ScopedEnv no_session("KIV_SESSION_ID", nullptr);
  expect_verdict({"identity_session_from_env", kDeliverResolution,
                  "deliver without from should exit 1 when resolution fails\n  expected: 1\n    actual: 2"});
  expect_verdict({"identity_session_from_env", kCommuneWithId,
                  "commune with explicit id should not produce usage error, got: Usage: setup ran without "
                  "KIV_SESSION_ID\n"});
}

TEST(MissingTool, IdentityRunFailuresNameTheStepAndTheError) {
  constexpr std::string_view kError = ": No such file or directory (errno 2)";
  const std::pair<std::string_view, std::string_view> rows[] = {
      {kListEmpty, "failed to run kiv list"},
      {kListTerse, "failed to run kiv list"},
      {kListVerbose, "failed to run kiv list --verbose"},
      {kResumeEmpty, "failed to run kiv session-resume"},
      {kCleanupEmpty, "failed to run kiv cleanup-session"},
      {kResumeSkipWorker, "failed to run kiv session-resume"},
      {kDeliverResolution, "setup failed"},
      {kReplyResolution, "reply without my_id failed"},
      {kSend, "send without from failed"},
      {kReboot, "reboot without id failed"},
      {kCommuneWithId, "setup failed"},
      {kCommuneWithoutId, "commune without self_id failed"},
      {kPsycheDownload, "psyche-download without self_id failed"},
      {kSignoff, "signoff true failed"},
  };
  for (const auto& [test, step] : rows) {
    const std::string message = std::string(step) + std::string(kError);
    expect_verdict({"", test, message}, kUnstartableToolSuite);
  }
}

}  // namespace
}  // namespace kivtest::selftest
