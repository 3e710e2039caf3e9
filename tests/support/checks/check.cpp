/*
 * Turns whatever a test finds wrong into a TestFailure whose message is complete when thrown. Runs
 * to completion and waits for background children share one time limit and one message for a call
 * that outlives it. Errors of the system arrive as std::system_error; the wrappers that take a
 * message put it in front of the error, while run_bounded lets the error through. The plain checks
 * return silently on success and compose their text only on failure.
 */
#include "check.h"

#include <system_error>

#include "text/utf8.h"

namespace kivtest {

void fail(std::string message) { throw TestFailure(std::move(message)); }

void fail(std::string message, std::string_view seen) {
  // Adds a newline only if there is none, so "x" and "x\n" both put `seen` on the next line
  // without a blank one.
  if (!message.ends_with('\n')) message += '\n';
  message += seen;
  throw TestFailure(std::move(message));
}

// Inserted text is not searched again, so a "{}" in captured output stays as it is: "got {}, not
// {}" with the arguments "{}" and "b" gives "got {}, not b". Surplus arguments are ignored.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hole = pattern.find("{}", pos);
    if (hole == std::string_view::npos || next == args.end()) break;
    out.append(pattern.substr(pos, hole - pos));
    out.append(*next++);
    pos = hole + 2;
  }
  out.append(pattern.substr(pos));
  return out;
}

namespace {

// A call killed at kCallEndLimit: the test stops with what it printed so far.
[[noreturn]] void fail_unended(std::string_view display, const Output& so_far, std::string_view note = {}) {
  // The list holds views of temporary strings, which live until format has returned a string of
  // its own.
  std::string message = format("{} did not end within {} s and was killed; stdout: {}; stderr: {}",
                               {display, std::to_string(kCallEndLimit.count()), decode_lossy(so_far.out),
                                decode_lossy(so_far.err)});
  // An empty note must not reach the other overload, which would end the message with a stray
  // newline.
  if (note.empty()) fail(std::move(message));
  fail(std::move(message), note);
}

}  // namespace

Output run_bounded(const Command& command) {
  Command::Bounded run = command.run_within(kCallEndLimit);
  if (run.timed_out) fail_unended(command.display(), run.output);
  // A member of a local is not moved by a plain return, so the move is spelled out to avoid
  // copying the output.
  return std::move(run.output);
}

Output expect_run(const Command& command, std::string_view message) {
  try {
    // A timeout throws TestFailure, which is no std::system_error, so it passes the handler
    // unchanged and without `message` in front.
    return run_bounded(command);
  } catch (const std::system_error& error) {
    fail(std::string(message) + ": " + describe_error(error));
  }
}

Output collect_background(Child& child, std::string_view wait_failure) {
  return collect_background(child, wait_failure, [](const Output&) { return std::string(); });
}

Output collect_background(Child& child, std::string_view wait_failure,
                          const std::function<std::string(const Output&)>& unended_note) {
  Child::Collected collected;
  try {
    // Only the wait stands inside the try: an error thrown by `unended_note` is not reported as a
    // failure to wait.
    collected = child.wait_with_output(kCallEndLimit);
  } catch (const std::system_error& error) {
    fail(std::string(wait_failure) + ": " + describe_error(error));
  }
  if (collected.timed_out) fail_unended(child.display(), collected.output, unended_note(collected.output));
  return std::move(collected.output);
}

Child expect_spawn(const Command& command, std::string_view message) {
  try {
    return command.spawn();
  } catch (const std::system_error& error) {
    fail(std::string(message) + ": " + describe_error(error));
  }
}

std::string equality_failure_message(long actual, long expected, std::string_view message,
                                     std::string_view actual_reason) {
  std::string text = message.empty() ? std::string("values differ") : std::string(message);
  text += "\n  expected: " + std::to_string(expected);
  text += "\n    actual: " + std::to_string(actual);
  if (!actual_reason.empty()) text += " (" + std::string(actual_reason) + ")";
  return text;
}

void check_eq(long actual, long expected, std::string_view message) {
  if (actual != expected) fail(equality_failure_message(actual, expected, message));
}

void check_exit_code(const ExitStatus& status, long expected, std::string_view message) {
  // Since a missing code becomes -1, an `expected` of -1 accepts a child that has none.
  const long actual = status.code_or_minus_one();
  if (actual == expected) return;
  std::string text = equality_failure_message(actual, expected, message, status.no_code_reason());
  // The plain form names no subject: say whose exit status it was.
  if (message.empty() && !status.call().empty()) text += "\n  compared: the exit status of `" + status.call() + "`";
  fail(std::move(text));
}

void check_success(const ExitStatus& status, std::string_view pattern) {
  // The first "{}" of `pattern` receives the status; a pattern without one hides how the call
  // ended.
  if (!status.success()) fail(format(pattern, status.describe()));
}

void check_not_killed(const ExitStatus& status, std::string_view command) {
  // Judges by the crash text alone; the exit code is left to the other checks.
  const std::string crash = status.crash_description();
  if (!crash.empty()) fail(format("{} crashed: {}", {command, crash}));
}

void check_contains(std::string_view text, std::string_view needle, std::string_view pattern) {
  // An empty needle is found in any text, so it passes here and fails check_not_contains.
  if (text.find(needle) == std::string_view::npos) fail(format(pattern, text));
}

void check_contains_either(std::string_view text, std::string_view first, std::string_view second,
                           std::string_view pattern) {
  if (text.find(first) != std::string_view::npos) return;
  if (text.find(second) != std::string_view::npos) return;
  fail(format(pattern, text));
}

void check_not_contains(std::string_view text, std::string_view needle, std::string_view pattern) {
  if (text.find(needle) != std::string_view::npos) fail(format(pattern, text));
}

void check_empty(std::string_view bytes, std::string_view message) {
  // The message is used as given, with no placeholder filled in, so the unexpected bytes are not
  // shown.
  if (!bytes.empty()) fail(std::string(message));
}

void create_dirs(const std::filesystem::path& dir) {
  // The message is composed here, not taken from filesystem_error::what(),
  // whose wording differs between standard libraries.
  std::error_code error;
  // A directory that already exists is no error, so fixtures may ask for the same one twice.
  std::filesystem::create_directories(dir, error);
  if (error) fail("filesystem error: cannot create directories: " + error.message() + " [" + dir.string() + "]");
}

void write_file(const std::filesystem::path& file, std::string_view content) {
  // An error_code converts to true only when it holds an error, so the body runs on failure alone.
  if (const std::error_code error = try_write_file(file, content)) {
    fail("cannot write " + file.string() + ": " + describe_error(error));
  }
}

}  // namespace kivtest
