// The reporters: each renders the events of a run (events.h) in one form.
// The formats --format names, and the reporters each one adds, are in
// report_formats.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "events.h"

namespace kivtest {

// What the console report shows beyond verdicts and failure messages.
struct ConsoleStyle {
  bool color = false;            // verdicts, failure headers and the result line
  bool show_output = false;      // the tool calls of passing tests too
  bool escape_messages = false;  // pretty only: control bytes of messages escaped (for a terminal)
  // A line on `err` when a test has waited long for a call: where no
  // status line shows what runs (a pipe, a file, a CI log).
  bool note_waits = false;
  // The program as invoked, for the command that runs a failed test alone.
  std::string program = "native_kiv";
};

// How much of the run the console reporter shows.
enum class ConsoleForm {
  Pretty,   // a line per test, the failures, the summary and the closing sections
  Terse,    // a character per test, then as pretty; messages stay byte for byte
  Summary,  // the header and the summary only: beside a JUnit document on standard output
};

// The console report. The report goes to `out`; the notes on slow, timed-out
// and abandoned tests and the tool that cannot be run go to `err`. A failure
// shows its message, then the test's tool calls, then its home. After
// `--repeat N`, a line per run, then the failures of the first run each test
// failed in and the summary over every run.
std::unique_ptr<Reporter> make_console_reporter(ConsoleForm form, std::ostream& out, std::ostream& err,
                                                ConsoleStyle style);

// After `--repeat N`: the tests that did not pass every run with their
// passes and failures, then the flaky tests (some runs passed, some failed)
// and those that failed every run.
std::unique_ptr<Reporter> make_repeat_reporter(std::ostream& out);

// While tests run, one line on the terminal naming each running test and
// how long it has been running, redrawn at most every `redraw` and cut to
// `width` columns. It is erased before every other event, so that nothing
// else is written over it, and at the end of each run. Only for a terminal.
std::unique_ptr<Reporter> make_status_line(std::ostream& out, std::size_t width,
                                           std::chrono::milliseconds redraw = std::chrono::milliseconds(250));

// The JUnit document of the session on `out`, written when it ends: a
// `testsuite` per run (named "native_kiv", or "native_kiv.run<N>" after
// `--repeat`, as is the test cases' class, so that runs stay apart). Tests
// without a verdict are <skipped/>; tests not run because the tool cannot be
// run are <error/>. A failure's whole message is the `message` attribute
// and the element's text; its tool calls and home go to system-err (with
// `show_output`, the tool calls of passing tests too).
std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, bool show_output);

// The JUnit document written to a file whole or not at all: the temporary
// file beside it is created at once, so that a path that cannot be written
// is known before the first test, and renamed over `path` at the end.
class JunitFileReporter : public Reporter {
 public:
  // Null, with `error` set, when `path` names a folder or the temporary
  // file cannot be created (its folder is missing or not writable).
  static std::unique_ptr<JunitFileReporter> open(const std::string& path, bool show_output, std::string& error);
  // After the session: why the file could not be written, if it could not.
  virtual std::optional<std::string> error() const = 0;
};

}  // namespace kivtest
