/*
 * Carries out a whole test session: selects the tests, runs them through the pool as often as
 * asked, and turns the outcomes into an exit status. A listing, an empty selection or a JUnit file
 * that cannot be opened ends it before the first test. Otherwise the reporters are put into one
 * list, which receives the session's own events and is also handed to the pool for those of the
 * tests. The outcomes of all runs are kept to the end, where failures, unwritten reports and an
 * interrupt compete for the exit status.
 */
#include "runner_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runner_interrupt.h"
#include "runner_report.h"
#include "test_context.h"
#include "test_pool.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// Why `tool` cannot be run, if it cannot: told once at the start, so that the
// many failures that follow are not the first sign of it.
std::optional<std::string> tool_problem(const std::string& tool) {
  std::error_code error;
  // The overload with an error code reports a failure through `error` instead of throwing. It
  // follows symbolic links, so a link to an executable file is accepted.
  const fs::file_status status = fs::status(tool, error);
  if (error) return error.message();
  if (!fs::is_regular_file(status)) return "not a regular file";
  constexpr fs::perms kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // One execute bit of the three is enough: mode 0755 passes, 0644 does not.
  if ((status.permissions() & kAnyExec) == fs::perms::none) return "not executable";
  return std::nullopt;
}

// Flushes the report; false, with a message on `err`, when it did not reach
// its destination (a full disk, a closed pipe).
bool flush_report(std::ostream& out, std::ostream& err) {
  // Cleared so that a value left by some earlier call is not given as the reason. A stream can
  // fail without setting errno, and then no reason is printed.
  errno = 0;
  // The stream stays in its failed state, so a write that failed earlier in the session is noticed
  // here too.
  if (out.flush()) return true;
  // Saved before anything is written to `err`, which may itself change errno.
  const int reason = errno;
  err << "error: cannot write the report to standard output";
  if (reason != 0) err << ": " << std::strerror(reason);
  err << '\n';
  return false;
}

int no_tests_selected(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  switch (options.no_tests) {
    case NoTestsAction::Pass:
      return flush_report(out, err) ? kExitPassed : kExitReportUnwritten;
    case NoTestsAction::Warn:
      err << "warning: no tests selected (" << describe_selection(options) << ")\n";
      return flush_report(out, err) ? kExitPassed : kExitReportUnwritten;
    case NoTestsAction::Fail:
      break;
  }
  err << "error: no tests selected (" << describe_selection(options)
      << "); use --no-tests pass to accept an empty run\n";
  return kExitNoTests;
}

}  // namespace

int run_session(std::span<const TestCase> table, const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<TestCase> selected = select_tests(table, options);
  // Comes before the check for an empty selection, so listing nothing prints nothing and still
  // passes.
  if (options.list) {
    for (const TestCase& test : selected) out << test.name << '\n';
    return flush_report(out, err) ? kExitPassed : kExitReportUnwritten;
  }
  if (selected.empty()) return no_tests_selected(options, out, err);

  // A report that cannot be written is known before the first test.
  std::unique_ptr<JunitFileReporter> junit_file;
  if (options.junit_path) {
    std::string error;
    junit_file = JunitFileReporter::open(*options.junit_path, options.show_output, error);
    if (!junit_file) {
      err << "error: cannot write the JUnit report: " << error << '\n';
      return kExitReportUnwritten;
    }
  }

  // Without the tool only the tests that need nothing can run; the others
  // are reported once, not failed one by one.
  const bool any_needs_tool =
      std::any_of(selected.begin(), selected.end(), [](const TestCase& test) { return test.needs == Needs::Tool; });
  // The tool is looked at only when a selected test needs it, so a missing tool does not disturb a
  // selection that can do without.
  const std::optional<std::string> problem = any_needs_tool ? tool_problem(options.tool) : std::nullopt;
  std::vector<TestCase> runnable;
  // Keeps the selection order, on which the merging of outcomes after each run relies.
  for (const TestCase& test : selected) {
    if (!problem || test.needs == Needs::Nothing) runnable.push_back(test);
  }

  // The list holds plain pointers. `owned` and `junit_file` are declared before it and so
  // destroyed after it, which keeps the reporters alive as long as the list.
  std::vector<std::unique_ptr<Reporter>> owned;
  ReporterList reporters;
  auto add = [&](std::unique_ptr<Reporter> reporter) {
    // Registered before the move empties `reporter`; moving the unique_ptr leaves the object where
    // it is, so the stored pointer stays valid.
    reporters.add(*reporter);
    owned.push_back(std::move(reporter));
  };
  // First, so that it is off the screen before anyone else writes.
  if (options.stdout_is_terminal && options.format == ReportFormat::Pretty) {
    add(make_status_line(out, options.terminal_width));
  }
  const ConsoleStyle style{.color = options.color,
                           .show_output = options.show_output,
                           .escape_messages = options.stdout_is_terminal,
                           // Where no status line shows what runs.
                           .note_waits = !(options.stdout_is_terminal && options.format == ReportFormat::Pretty),
                           .program = options.invoked_as};
  switch (options.format) {
    case ReportFormat::Pretty:
      add(make_console_reporter(ConsoleForm::Pretty, out, err, style));
      break;
    case ReportFormat::Terse:
      add(make_console_reporter(ConsoleForm::Terse, out, err, style));
      break;
    case ReportFormat::Junit:
      // Standard output must hold nothing but the XML document, so both streams of the console
      // report go to `err`, as does the summary over repeated runs.
      add(make_console_reporter(ConsoleForm::Summary, err, err, style));
      add(make_junit_reporter(out, options.show_output));
      break;
  }
  if (options.repeat > 1) add(make_repeat_reporter(options.format == ReportFormat::Junit ? err : out));
  if (junit_file) reporters.add(*junit_file);

  reporters.session_started({.tool = options.tool,
                             .source_dir = options.source_dir,
                             .tests = selected.size(),
                             .runs = options.repeat,
                             .tool_problem = problem,
                             .not_run = selected.size() - runnable.size()});
  const auto started = std::chrono::steady_clock::now();
  const PoolSettings settings{.threads = options.test_threads,
                              .timeout = options.timeout,
                              .slow_after = options.slow_after,
                              .wait_note_after = options.wait_note_after,
                              .kill_grace = options.kill_grace,
                              .leaks_fail = options.leaks == LeakAction::Fail};
  std::vector<std::vector<TestOutcome>> runs;
  std::vector<std::chrono::nanoseconds> run_durations;
  bool abandoned_thread = false;
  const char* interrupted_by = nullptr;
  // An interrupt or an abandoned thread ends the repetition early, so `runs` may hold fewer
  // entries than `options.repeat`.
  for (std::size_t run = 1; run <= options.repeat && !abandoned_thread && interrupted_by == nullptr; ++run) {
    const auto run_started = std::chrono::steady_clock::now();
    reporters.run_started({.run = run, .runs = options.repeat, .tests = runnable.size()});
    PoolResult result = run_test_pool(runnable, settings, reporters);
    // Every selected test in selection order, those left out for want of the tool included.
    std::vector<TestOutcome> outcomes;
    std::size_t next = 0;
    // Merges two sequences in the same order. With A, B and C selected and B lacking the tool,
    // `runnable` is A, C: A takes outcome 0, B differs from C and is marked NoTool, then C takes
    // outcome 1.
    for (const TestCase& test : selected) {
      if (next < runnable.size() && runnable[next].name == test.name) {
        outcomes.push_back(std::move(result.outcomes[next++]));
        continue;
      }
      TestOutcome not_run;
      not_run.name = std::string(test.name);
      not_run.cancelled = Cancelled::NoTool;
      outcomes.push_back(std::move(not_run));
    }
    interrupted_by = result.interrupted_by;
    abandoned_thread = result.abandoned_thread;
    run_durations.push_back(std::chrono::steady_clock::now() - run_started);
    // Moved before the event is sent, because the event views the stored outcomes through
    // `runs.back()`.
    runs.push_back(std::move(outcomes));
    reporters.run_finished({.run = run,
                            .runs = options.repeat,
                            .outcomes = runs.back(),
                            .duration = run_durations.back(),
                            .interrupted_by = interrupted_by});
  }
  reporters.session_finished({.runs = runs,
                              .run_durations = run_durations,
                              .duration = std::chrono::steady_clock::now() - started,
                              .interrupted_by = interrupted_by});

  // One failure in any run is enough, even if later runs pass, and a test that lacked the tool
  // counts as a failure.
  const bool failed = std::any_of(runs.begin(), runs.end(), [](const std::vector<TestOutcome>& run) {
    return std::any_of(run.begin(), run.end(), [](const TestOutcome& o) { return o.failed() || lacked_the_tool(o); });
  });
  // Later assignments win: an unwritten report replaces the test result, and an interrupt replaces
  // both, so SIGINT (2) gives 130.
  int status = failed ? kExitFailed : kExitPassed;
  if (junit_file) {
    // Asked after session_finished, since the file gets its final name at the end of the session.
    if (std::optional<std::string> error = junit_file->error()) {
      err << "error: cannot write the JUnit report: " << *error << '\n';
      status = kExitReportUnwritten;
    }
  }
  if (!flush_report(out, err)) status = kExitReportUnwritten;
  if (const int signal = interrupt_signal()) status = 128 + signal;
  err.flush();
  note_report_written();

  // Homes a stopped test created after the interrupt's clean-up go now.
  if (interrupt_signal() != 0) TestContext::kill_and_clean_all();
  // The abandoned thread may still be running, so returning would destroy objects it could be
  // using. _Exit ends the process without destructors or exit handlers, which is why the C streams
  // are flushed by hand first.
  if (abandoned_thread) {
    TestContext::kill_and_clean_all();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kivtest
