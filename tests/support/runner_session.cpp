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
  const fs::file_status status = fs::status(tool, error);
  if (error) return error.message();
  if (!fs::is_regular_file(status)) return "not a regular file";
  constexpr fs::perms kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  if ((status.permissions() & kAnyExec) == fs::perms::none) return "not executable";
  return std::nullopt;
}

// Flushes the report; false, with a message on `err`, when it did not reach
// its destination (a full disk, a closed pipe).
bool flush_report(std::ostream& out, std::ostream& err) {
  errno = 0;
  if (out.flush()) return true;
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
  if (options.list) {
    for (const TestCase& test : selected) out << test.name << '\n';
    return flush_report(out, err) ? kExitPassed : kExitReportUnwritten;
  }
  if (selected.empty()) return no_tests_selected(options, out, err);

  std::ostream& console = options.format == ReportFormat::Junit ? err : out;
  console << "tool under test: " << options.tool << "\nsource tree: " << options.source_dir << '\n';
  if (std::optional<std::string> problem = tool_problem(options.tool)) {
    err << "warning: the tool under test cannot be run: " << options.tool << ": " << *problem << '\n';
  }

  const auto started = std::chrono::steady_clock::now();
  const PoolSettings settings{.threads = options.test_threads,
                              .timeout = options.timeout,
                              .slow_after = options.slow_after,
                              .kill_grace = options.kill_grace,
                              .leaks_fail = options.leaks == LeakAction::Fail};
  std::vector<std::vector<TestOutcome>> runs;
  bool abandoned_thread = false;
  for (std::size_t run = 0; run < options.repeat && !abandoned_thread && interrupt_signal() == 0; ++run) {
    if (options.repeat > 1) console << "\nrun " << run + 1 << " of " << options.repeat << '\n';
    const auto run_started = std::chrono::steady_clock::now();
    std::unique_ptr<Reporter> reporter = make_reporter(
        options.format, out, err,
        {.color = options.color, .show_output = options.show_output, .escape_messages = options.stdout_is_terminal});
    reporter->run_started(selected.size());
    PoolResult result = run_test_pool(
        selected, settings, [&](const TestOutcome& outcome) { reporter->test_finished(outcome); }, err);
    reporter->run_finished(result.outcomes, std::chrono::steady_clock::now() - run_started);
    runs.push_back(std::move(result.outcomes));
    abandoned_thread = result.abandoned_thread;
  }
  if (options.repeat > 1) write_repeat_report(console, runs);

  std::vector<TestOutcome> all;
  for (const std::vector<TestOutcome>& run : runs) all.insert(all.end(), run.begin(), run.end());
  int status = std::any_of(all.begin(), all.end(), has_failed) ? kExitFailed : kExitPassed;
  if (options.junit_path) {
    if (auto error = write_junit_file(*options.junit_path, all, std::chrono::steady_clock::now() - started,
                                       options.show_output)) {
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
  if (abandoned_thread) {
    TestContext::kill_and_clean_all();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kivtest
