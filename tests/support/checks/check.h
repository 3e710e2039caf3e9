// The checks a test makes. Each stops the test at once by throwing
// TestFailure (case/failure.h) with its message.
#pragma once

#include <chrono>
#include <filesystem>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "case/failure.h"
#include "process/subprocess.h"

namespace kivtest {

[[noreturn]] void fail(std::string message);
// Stops the test with `message` exactly as the check makes it and then, on a
// line of its own, `seen`: what the suite saw beyond what the message says.
[[noreturn]] void fail(std::string message, std::string_view seen);

// Replaces each "{}" of `pattern`, left to right, with the next argument.
// Surplus placeholders stay as they are.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args);
inline std::string format(std::string_view pattern, std::string_view arg) { return format(pattern, {arg}); }

// How long the suite waits for any call of the tool to end: a run to
// completion, a poller with something to hand over, the sub-agent hook,
// doctor. A working tool needs milliseconds; the bound only keeps one that
// never ends from hanging the run.
inline constexpr std::chrono::seconds kCallEndLimit{15};

// Runs `command` to completion. When it cannot be started or waited for, the
// test stops with "<message>: <error>"; when it has not ended within
// kCallEndLimit, it is killed and the test stops with what it printed
// ("<program> <args> did not end within 15 s and was killed; stdout: ...").
Output expect_run(const Command& command, std::string_view message);
// The same bounded run for a step with no message of its own: a failure to
// start it propagates as the std::system_error itself.
Output run_bounded(const Command& command);
// Waits for a child the test started itself and collects both its outputs,
// within kCallEndLimit as expect_run does; a failure to wait stops the test
// with "<wait_failure>: <error>".
Output collect_background(Child& child, std::string_view wait_failure);
// The same; when the child is killed at the bound, the message is followed by
// a line `unended_note` makes of what it had printed (none when empty).
Output collect_background(Child& child, std::string_view wait_failure,
                          const std::function<std::string(const Output&)>& unended_note);
// The same, for a background child started without waiting.
Child expect_spawn(const Command& command, std::string_view message);

// Equality of exit codes. An empty message gives the plain form.
void check_eq(long actual, long expected, std::string_view message = {});
// The exit code of `status` must equal `expected`, a child without one
// counting as -1: the equality failure of check_eq, whose -1 then says why
// there is no code ("    actual: -1 (killed by signal 11, SIGSEGV)"). The
// plain form (an empty message) ends with a line naming the call whose exit
// status it compared ("  compared: the exit status of `kiv deliver x y`").
void check_exit_code(const ExitStatus& status, long expected, std::string_view message = {});
// `status` must report success; the failure shows the status itself.
void check_success(const ExitStatus& status, std::string_view pattern);

// A command under test must end by itself: one that a signal (on Windows,
// an exception) ended fails its test, whatever else was judged of it.
// `command` names it ("kiv stop x").
void check_not_killed(const ExitStatus& status, std::string_view command);

// Substring checks on decoded text; `pattern` gets the whole text for "{}".
void check_contains(std::string_view text, std::string_view needle, std::string_view pattern);
void check_contains_either(std::string_view text, std::string_view first, std::string_view second,
                           std::string_view pattern);
void check_not_contains(std::string_view text, std::string_view needle, std::string_view pattern);
// Zero bytes, before any decoding.
void check_empty(std::string_view bytes, std::string_view message);

// The plain equality failure's message, exposed for the self-tests; a
// non-empty `actual_reason` follows the actual value in parentheses.
std::string equality_failure_message(long actual, long expected, std::string_view message,
                                     std::string_view actual_reason = {});

// Fixture steps: on failure the test stops with the underlying error.
void create_dirs(const std::filesystem::path& dir);
void write_file(const std::filesystem::path& file, std::string_view content);
// The same write, reporting instead of stopping (for best-effort fixtures).
std::error_code try_write_file(const std::filesystem::path& file, std::string_view content);

}  // namespace kivtest

// Stops the test with "assertion failed: " and the condition's source text.
#define KIV_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::kivtest::fail("assertion failed: " #condition))
