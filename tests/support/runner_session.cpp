#include "runner_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runner_report.h"
#include "test_context.h"
#include "test_pool.h"

namespace kivtest {

int run_session(std::span<const TestCase> table, const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<TestCase> selected = select_tests(table, options);
  if (options.list) {
    for (const TestCase& test : selected) out << test.name << '\n';
    out.flush();
    return 0;
  }

  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<Reporter> reporter = make_reporter(options.format, out, err);
  reporter->run_started(selected.size());
  const PoolSettings settings{.threads = options.test_threads,
                              .timeout = options.timeout,
                              .slow_after = options.slow_after,
                              .kill_grace = options.kill_grace};
  PoolResult result = run_test_pool(
      selected, settings, [&](const TestOutcome& outcome) { reporter->test_finished(outcome); }, err);
  reporter->run_finished(result.outcomes, std::chrono::steady_clock::now() - started);

  const int status = std::all_of(result.outcomes.begin(), result.outcomes.end(), has_passed) ? 0 : 1;
  if (result.abandoned_thread) {
    TestContext::kill_and_clean_all();
    out.flush();
    err.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kivtest
