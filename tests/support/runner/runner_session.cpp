/*
 * Turns parsed options and a table of tests into one session and its exit status. The tests are
 * selected first; a listing, an empty selection or a JUnit file that cannot be opened ends the
 * session before anything runs. Otherwise the selection is narrowed to what can run with the tool
 * as it is, the pool runs that part once per repeat, and each run's outcomes are widened back to
 * the whole selection. Progress goes to one reporter list as events, bracketed by the session's
 * start and finish. The status is settled last, once the reports are written, because a failed
 * write or an interrupt overrides the tests' own result.
 */
#include "runner_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/case_context.h"
#include "report/report_formats.h"
#include "report/reporters.h"
#include "runner_interrupt.h"
#include "runner_tool_note.h"
#include "case_pool.h"

namespace kivtest {
namespace {

// Flushes the report; false, with a message on `err`, when it did not reach
// its destination (a full disk, a closed pipe).
bool flush_report(std::ostream& out, std::ostream& err) {
  // Stream operations need not set errno, so it is cleared first; otherwise a value left by an
  // earlier call could be printed as the reason for this failure.
  errno = 0;
  if (out.flush()) return true;
  const int reason = errno;
  err << "error: cannot write the report to standard output";
  if (reason != 0) err << ": " << std::strerror(reason);
  err << '\n';
  return false;
}

// Pass and Warn give 0 only if the output could be flushed, and 3 otherwise; Fail leaves the
// switch and gives 4.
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

// The reporters of a session: those of its format, the summary over
// repeated runs and the --junit file, in that order.
void add_reporters(const RunnerOptions& options, std::ostream& out, std::ostream& err, Reporter* junit_file,
                   ReporterList& reporters) {
  const ReportFormat& format = *options.format;
  format.add_reporters({.out = out,
                        .err = err,
                        .style = {.color = options.color,
                                  .show_output = options.show_output,
                                  .escape_messages = options.stdout_is_terminal,
                                  .program = options.invoked_as},
                        .stdout_is_terminal = options.stdout_is_terminal,
                        .terminal_width = options.terminal_width},
                       reporters);
  // A format that puts a document on standard output must not have the summary mixed into it, so
  // the summary moves to `err`.
  if (options.repeat > 1) reporters.adopt(make_repeat_reporter(format.document_on_stdout ? err : out));
  if (junit_file != nullptr) reporters.add(*junit_file);
}

// Every selected test in selection order, those left out for want of the
// tool (not in `runnable`) included as not run.
std::vector<TestOutcome> with_unrun_tests(std::span<const TestCase> selected, std::span<const TestCase> runnable,
                                          std::vector<TestOutcome> ran) {
  std::vector<TestOutcome> outcomes;
  std::size_t next = 0;
  for (const TestCase& test : selected) {
    // A merge by position: `runnable` must be a subsequence of `selected`, and `ran` must hold one
    // outcome per runnable test in the same order. With a, b, c selected and a, c runnable, a
    // takes ran[0], b fails the name comparison and is marked NoTool, and c takes ran[1].
    if (next < runnable.size() && runnable[next].name == test.name) {
      outcomes.push_back(std::move(ran[next++]));
      continue;
    }
    TestOutcome not_run;
    not_run.name = std::string(test.name);
    not_run.cancelled = Cancelled::NoTool;
    outcomes.push_back(std::move(not_run));
  }
  return outcomes;
}

// What the runs came to.
struct Runs {
  std::vector<std::vector<TestOutcome>> outcomes;  // each run's, in selection order
  std::vector<std::chrono::nanoseconds> durations;
  bool abandoned_thread = false;
  const char* interrupted_by = nullptr;
};

// Runs the runnable tests `options.repeat` times, or until a run is
// interrupted or leaves a thread behind.
Runs run_repeatedly(std::span<const TestCase> selected, std::span<const TestCase> runnable,
                    const RunnerOptions& options, Reporter& reporters) {
  const PoolSettings settings{.threads = options.test_threads,
                              .timeout = options.timeout,
                              .slow_after = options.slow_after,
                              .wait_note_after = options.wait_note_after,
                              .kill_grace = options.kill_grace,
                              .leaks_fail = options.leaks == LeakAction::Fail};
  Runs runs;
  // Both stop conditions are read after a run has been recorded, so the run that was cut short
  // still appears in the outcomes and durations.
  for (std::size_t run = 1; run <= options.repeat && !runs.abandoned_thread && runs.interrupted_by == nullptr; ++run) {
    const auto run_started = std::chrono::steady_clock::now();
    reporters.run_started({.run = run, .runs = options.repeat, .tests = runnable.size()});
    PoolResult result = run_test_pool(runnable, settings, reporters);
    runs.interrupted_by = result.interrupted_by;
    runs.abandoned_thread = result.abandoned_thread;
    runs.durations.push_back(std::chrono::steady_clock::now() - run_started);
    runs.outcomes.push_back(with_unrun_tests(selected, runnable, std::move(result.outcomes)));
    // The run's outcomes and duration are pushed before this event, so back() refers to this run
    // and not the one before.
    reporters.run_finished({.run = run,
                            .runs = options.repeat,
                            .outcomes = runs.outcomes.back(),
                            .duration = runs.durations.back(),
                            .interrupted_by = runs.interrupted_by});
  }
  return runs;
}

// A test left out for want of the tool counts as a failure here, so a session whose tool cannot be
// run does not exit with 0.
bool any_failed(const Runs& runs) {
  return std::any_of(runs.outcomes.begin(), runs.outcomes.end(), [](const std::vector<TestOutcome>& run) {
    return std::any_of(run.begin(), run.end(), [](const TestOutcome& o) { return o.failed() || lacked_the_tool(o); });
  });
}

}  // namespace

int run_session(std::span<const TestCase> table, const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<TestCase> selected = select_tests(table, options);
  if (options.list) {
    for (const TestCase& test : selected) out << test.name << '\n';
    return flush_report(out, err) ? kExitPassed : kExitReportUnwritten;
  }
  // Comes after the listing, so listing an empty selection prints nothing and passes, and before
  // the JUnit file is opened, so an empty run leaves that file alone.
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
  // The tool is examined only if a selected test needs it; a selection that needs nothing runs
  // normally even when the tool is missing.
  const std::optional<std::string> problem = any_needs_tool ? tool_problem(options.tool) : std::nullopt;
  std::vector<TestCase> runnable;
  for (const TestCase& test : selected) {
    if (!problem || test.needs == Needs::Nothing) runnable.push_back(test);
  }

  // Declared after `junit_file`, which it refers to without owning, so that it is destroyed first.
  ReporterList reporters;
  add_reporters(options, out, err, junit_file.get(), reporters);
  reporters.session_started({.tool = options.tool,
                             .source_dir = options.source_dir,
                             .tests = selected.size(),
                             .runs = options.repeat,
                             .tool_problem = problem,
                             .not_run = selected.size() - runnable.size(),
                             .timeout = options.timeout});
  const auto started = std::chrono::steady_clock::now();
  const Runs runs = run_repeatedly(selected, runnable, options, reporters);
  reporters.session_finished({.runs = runs.outcomes,
                              .run_durations = runs.durations,
                              .duration = std::chrono::steady_clock::now() - started,
                              .interrupted_by = runs.interrupted_by});

  // Later checks override earlier ones: a failed test gives 1, an unwritten report turns that into
  // 3, and an interrupt by signal 2 makes it 130.
  int status = any_failed(runs) ? kExitFailed : kExitPassed;
  if (junit_file) {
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
  // The abandoned thread may still be running, and returning would destroy objects it can still
  // use. _Exit skips destructors and exit handlers, so the homes are removed and the C streams
  // flushed by hand first.
  if (runs.abandoned_thread) {
    TestContext::kill_and_clean_all();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kivtest
