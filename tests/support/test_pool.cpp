#include "test_pool.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "test_context.h"

namespace kivtest {
namespace {

using Clock = std::chrono::steady_clock;

// A test in progress, as the watching thread sees it.
struct Running {
  std::size_t worker = 0;
  TestContext* context = nullptr;  // valid while the entry exists
  Clock::time_point started;
  bool slow_noted = false;
  std::optional<std::string> timeout_failure;  // set when its children were killed
  Clock::time_point killed_at;
  bool abandoned = false;  // already reported; its thread may never return
};

struct Finished {
  std::size_t index;
  TestOutcome outcome;
};

// Shared by the watching thread and the workers. Owned jointly, so that an
// abandoned worker that returns late still finds it.
struct PoolState {
  explicit PoolState(std::span<const TestCase> cases) : tests(cases.begin(), cases.end()) {}

  const std::vector<TestCase> tests;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;                   // the next test to start
  std::map<std::size_t, Running> running;  // by test index
  std::vector<Finished> finished;          // not reported yet
  std::size_t events = 0;                  // test starts and finishes so far
};

std::optional<std::string> run_guarded(TestFn fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string(error.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

std::string describe(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Runs test `index` on this thread with its own current context. Returns
// false when the watcher gave up on the test meanwhile: the thread then ends.
bool run_one(PoolState& state, std::size_t index, std::size_t worker) {
  const TestCase test = state.tests[index];
  {
    TestContext context{std::string(test.name)};
    TestContext::Scope scope(context);
    Clock::time_point started;
    {
      std::lock_guard lock(state.mutex);
      started = Clock::now();
      Running& entry = state.running[index];
      entry.worker = worker;
      entry.context = &context;
      entry.started = started;
      ++state.events;
    }
    state.changed.notify_one();  // the watcher has a new deadline to keep
    std::optional<std::string> failure = run_guarded(test.fn);
    // The entry goes before the context it points to.
    std::lock_guard lock(state.mutex);
    Running done = std::move(state.running.at(index));
    state.running.erase(index);
    if (done.abandoned) return false;
    // Whatever a killed child made the test throw, the timeout is the cause.
    if (done.timeout_failure) failure = std::move(done.timeout_failure);
    state.finished.push_back({index, TestOutcome{std::string(test.name), !failure, std::move(failure).value_or(""),
                                                 Clock::now() - started}});
    ++state.events;
  }
  state.changed.notify_one();
  return true;
}

void work(std::shared_ptr<PoolState> state, std::size_t worker) {
  for (;;) {
    std::size_t index;
    {
      std::lock_guard lock(state->mutex);
      if (state->next == state->tests.size()) return;
      index = state->next++;
    }
    if (!run_one(*state, index, worker)) return;
  }
}

// The watcher's view of time: when it must look at the running tests next,
// and what it does then.
class Watch {
 public:
  Watch(PoolState& state, const PoolSettings& settings) : state_(state), settings_(settings) {}

  // Caller holds the state's lock.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> earliest;
    auto consider = [&](Clock::time_point at) { earliest = earliest ? std::min(*earliest, at) : at; };
    for (const auto& [index, test] : state_.running) {
      if (test.abandoned) continue;
      if (!test.slow_noted) consider(test.started + settings_.slow_after);
      if (test.timeout_failure) {
        consider(test.killed_at + settings_.kill_grace);
      } else if (settings_.timeout) {
        consider(test.started + *settings_.timeout);
      }
    }
    return earliest;
  }

  // Caller holds the state's lock. Notes slow tests, kills the children of
  // timed-out ones, and reports as failed those that did not return after
  // that. Returns how many workers to start in place of abandoned ones.
  std::size_t enforce(Clock::time_point now, std::vector<std::string>& notes) {
    std::size_t replacements = 0;
    for (auto& [index, test] : state_.running) {
      if (test.abandoned) continue;
      const std::string name(state_.tests[index].name);
      if (!test.slow_noted && now >= test.started + settings_.slow_after) {
        test.slow_noted = true;
        notes.push_back("slow: test " + name + " has been running for over " + describe(settings_.slow_after));
      }
      if (settings_.timeout && !test.timeout_failure && now >= test.started + *settings_.timeout) {
        test.timeout_failure = timeout_message(*settings_.timeout, test.context->kill_children());
        test.killed_at = now;
        notes.push_back("test " + name + " " + *test.timeout_failure);
      } else if (test.timeout_failure && now >= test.killed_at + settings_.kill_grace) {
        test.abandoned = true;
        std::string message = *test.timeout_failure + " (the test had not returned " +
                              describe(settings_.kill_grace) + " later and was abandoned)";
        notes.push_back("test " + name + " abandoned");
        state_.finished.push_back({index, TestOutcome{name, false, std::move(message), now - test.started}});
        if (state_.next < state_.tests.size()) ++replacements;
      }
    }
    return replacements;
  }

 private:
  PoolState& state_;
  const PoolSettings& settings_;
};

}  // namespace

std::string timeout_message(std::chrono::seconds timeout, const std::vector<std::string>& commands) {
  std::string message = "timed out after " + std::to_string(timeout.count()) + " s";
  if (commands.empty()) return message + "; no child process was running";
  message += "; still running: ";
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i != 0) message += ", ";
    message += commands[i];
  }
  return message;
}

PoolResult run_test_pool(std::span<const TestCase> tests, const PoolSettings& settings,
                         const std::function<void(const TestOutcome&)>& on_finished, std::ostream& notices) {
  auto state = std::make_shared<PoolState>(tests);
  std::vector<std::thread> workers;
  auto add_worker = [&] { workers.emplace_back(work, state, workers.size()); };
  for (std::size_t i = 0; i < std::min(settings.threads, tests.size()); ++i) add_worker();

  Watch watch(*state, settings);
  std::vector<std::optional<TestOutcome>> outcomes(tests.size());
  std::size_t reported = 0;
  std::size_t events_seen = 0;
  std::unique_lock lock(state->mutex);
  while (reported < tests.size()) {
    // Every start brings a deadline and every finish a result.
    auto has_news = [&] { return state->events != events_seen; };
    if (auto deadline = watch.next_deadline()) {
      state->changed.wait_until(lock, *deadline, has_news);
    } else {
      state->changed.wait(lock, has_news);
    }
    events_seen = state->events;
    std::vector<std::string> notes;
    std::size_t replacements = watch.enforce(Clock::now(), notes);
    std::vector<Finished> batch = std::exchange(state->finished, {});
    lock.unlock();
    for (const std::string& note : notes) notices << note << '\n';
    notices.flush();
    for (Finished& finished : batch) {
      on_finished(finished.outcome);
      outcomes[finished.index] = std::move(finished.outcome);
      ++reported;
    }
    for (; replacements > 0; --replacements) add_worker();
    lock.lock();
  }

  std::vector<bool> stuck(workers.size(), false);
  for (const auto& [index, test] : state->running) {
    if (test.abandoned) stuck[test.worker] = true;
  }
  lock.unlock();

  PoolResult result;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    if (stuck[i]) {
      workers[i].detach();
      result.abandoned_thread = true;
    } else {
      workers[i].join();
    }
  }
  for (std::optional<TestOutcome>& outcome : outcomes) result.outcomes.push_back(std::move(*outcome));
  return result;
}

}  // namespace kivtest
