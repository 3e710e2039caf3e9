#include "case_pool.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "case/failure.h"
#include "process/case_context.h"
#include "report/report_text.h"
#include "runner_interrupt.h"

namespace kivtest {
namespace {

using Clock = std::chrono::steady_clock;

// How soon the watching thread notices an interrupt.
constexpr std::chrono::milliseconds kInterruptPoll{50};

// A test in progress, as the watching thread sees it.
struct Running {
  std::size_t worker = 0;
  TestContext* context = nullptr;  // valid while the entry exists
  Clock::time_point started;
  bool slow_noted = false;
  bool wait_noted = false;
  std::optional<std::string> timeout_failure;  // set when its children were killed
  Clock::time_point killed_at;
  bool abandoned = false;  // already reported; its thread may never return
};

struct Finished {
  std::size_t index;
  TestOutcome outcome;
};

// What happened to the tests since the watcher last looked.
struct Started {
  std::size_t index;
  Clock::time_point at;
};
struct Slow {
  std::size_t index;
};
struct Waiting {
  std::size_t index;
  AwaitedCall call;
};
struct TimedOut {
  std::size_t index;
  std::string failure;
};
struct Abandon {
  std::size_t index;
  Abandoned why;
  TestOutcome outcome;
};
// From the workers: starts and finishes in the order they happened.
using News = std::variant<Started, Finished>;
// From the watcher's look at the running tests.
using Happening = std::variant<Slow, Waiting, TimedOut, Abandon>;

// Shared by the watching thread and the workers. Owned jointly, so that an
// abandoned worker that returns late still finds it.
struct PoolState {
  explicit PoolState(std::span<const TestCase> cases) : tests(cases.begin(), cases.end()) {}

  const std::vector<TestCase> tests;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;                   // the next test to start
  std::size_t active = 0;                 // taken by a worker, neither finished nor abandoned
  std::map<std::size_t, Running> running;  // by test index
  std::vector<News> news;                  // not reported yet
  std::size_t events = 0;                  // test starts and finishes so far
};

TestOutcome outcome_of(std::string name, std::optional<std::string> failure, std::chrono::nanoseconds duration) {
  TestOutcome outcome;
  outcome.name = std::move(name);
  outcome.passed = !failure;
  outcome.message = std::move(failure).value_or("");
  outcome.duration = duration;
  return outcome;
}

TestOutcome cancelled_outcome(std::string name, Cancelled how, std::chrono::nanoseconds duration) {
  TestOutcome outcome;
  outcome.name = std::move(name);
  outcome.cancelled = how;
  outcome.duration = duration;
  return outcome;
}

// A failure whose test saw an earlier call crash says so on a line of its
// own after the message: a reader of the summary learns the cause there,
// not deep in the tool calls.
void note_earlier_crash(TestOutcome& outcome, const Transcript& transcript, Clock::time_point failed_at) {
  if (outcome.passed) return;
  outcome.judged_crash = transcript.judged_crash(failed_at);
  outcome.earlier_crash = transcript.earlier_crash(failed_at);
  if (outcome.earlier_crash.empty()) return;
  if (!outcome.message.empty() && !outcome.message.ends_with('\n')) outcome.message += '\n';
  outcome.message += outcome.earlier_crash;
}

// How a test's function ended: its failure, if it failed, and when.
struct Guarded {
  std::optional<std::string> failure;
  Clock::time_point failed_at;
};

Guarded run_guarded(TestFn fn) {
  try {
    fn();
    return {std::nullopt, {}};
  } catch (const TestFailure& failure) {
    return {failure.message(), failure.raised_at()};
  } catch (const std::exception& error) {
    return {std::string(error.what()), Clock::now()};
  } catch (...) {
    return {std::string("unknown exception"), Clock::now()};
  }
}

std::string join(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// Runs test `index` on this thread with its own current context. Returns
// false when the watcher gave up on the test meanwhile: the thread then ends.
bool run_one(PoolState& state, const PoolSettings& settings, std::size_t index, std::size_t worker) {
  const TestCase test = state.tests[index];
  {
    TestContext context{std::string(test.name)};
    TestContext::Scope scope(context);
    Clock::time_point started;
    {
      std::lock_guard lock(state.mutex);
      if (interrupt_signal() != 0) {  // too late to start: the test stays unrun
        --state.active;
        ++state.events;
        return false;
      }
      started = Clock::now();
      Running& entry = state.running[index];
      entry.worker = worker;
      entry.context = &context;
      entry.started = started;
      state.news.emplace_back(Started{index, started});
      ++state.events;
    }
    state.changed.notify_one();  // the watcher has a new deadline to keep
    Guarded guarded = run_guarded(test.fn);
    std::optional<std::string> failure = std::move(guarded.failure);
    std::vector<std::string> leaked = context.take_leaks();
    // The entry goes before the context it points to.
    std::lock_guard lock(state.mutex);
    Running done = std::move(state.running.at(index));
    state.running.erase(index);
    if (done.abandoned) return false;
    // Whatever a killed child made the test throw, the timeout is the cause.
    if (done.timeout_failure) {
      failure = std::move(done.timeout_failure);
      guarded.failed_at = done.killed_at;
    }
    if (!failure && settings.leaks_fail && !leaked.empty()) failure = "leaked processes (killed): " + join(leaked);
    TestOutcome outcome = outcome_of(std::string(test.name), std::move(failure), Clock::now() - started);
    outcome.leaked = std::move(leaked);
    note_earlier_crash(outcome, context.transcript(), guarded.failed_at);
    outcome.transcript = context.transcript().render();
    outcome.home = context.home_listings();
    // The interrupt killed what the test was waiting for: whatever it made
    // of that is no verdict.
    if (interrupt_signal() != 0) {
      TestOutcome cancelled = cancelled_outcome(outcome.name, Cancelled::WhileRunning, outcome.duration);
      cancelled.leaked = std::move(outcome.leaked);
      outcome = std::move(cancelled);
    }
    state.news.emplace_back(Finished{index, std::move(outcome)});
    --state.active;
    ++state.events;
  }
  state.changed.notify_one();
  return true;
}

void work(std::shared_ptr<PoolState> state, PoolSettings settings, std::size_t worker) {
  for (;;) {
    std::size_t index;
    {
      std::lock_guard lock(state->mutex);
      if (state->next == state->tests.size() || interrupt_signal() != 0) return;
      index = state->next++;
      ++state->active;
    }
    if (!run_one(*state, settings, index, worker)) return;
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
  std::size_t enforce(Clock::time_point now, std::vector<Happening>& happenings) {
    std::size_t replacements = 0;
    if (!interrupted_ && interrupt_signal() != 0) {
      interrupted_ = true;
      interrupt_seen_ = now;
    }
    for (auto& [index, test] : state_.running) {
      if (test.abandoned) continue;
      const std::string name(state_.tests[index].name);
      if (interrupted_ && now >= interrupt_seen_ + settings_.kill_grace) {
        test.abandoned = true;
        happenings.emplace_back(Abandon{index, Abandoned::AfterInterrupt,
                                        cancelled_outcome(name, Cancelled::WhileRunning, now - test.started)});
        --state_.active;
        continue;
      }
      if (!test.slow_noted && now >= test.started + settings_.slow_after) {
        test.slow_noted = true;
        happenings.emplace_back(Slow{index});
      }
      // Looked at on every watch (a few times a second at least): the wait
      // may begin at any time in the test.
      if (!test.wait_noted && !test.timeout_failure && now >= test.started + settings_.wait_note_after) {
        if (std::optional<AwaitedCall> awaited = test.context->transcript().awaited()) {
          if (now - awaited->since >= settings_.wait_note_after) {
            test.wait_noted = true;
            happenings.emplace_back(Waiting{index, std::move(*awaited)});
          }
        }
      }
      if (settings_.timeout && !test.timeout_failure && now >= test.started + *settings_.timeout) {
        test.timeout_failure = timeout_message(*settings_.timeout, test.context->kill_children());
        test.killed_at = now;
        happenings.emplace_back(TimedOut{index, *test.timeout_failure});
      } else if (test.timeout_failure && now >= test.killed_at + settings_.kill_grace) {
        test.abandoned = true;
        std::string message = *test.timeout_failure + " (the test had not returned " +
                              describe_duration(settings_.kill_grace) + " later and was abandoned)";
        TestOutcome outcome = outcome_of(name, std::move(message), now - test.started);
        // Its context lives on with its stuck thread: what it ran is still there to show.
        note_earlier_crash(outcome, test.context->transcript(), test.killed_at);
        outcome.transcript = test.context->transcript().render();
        happenings.emplace_back(Abandon{index, Abandoned::AfterTimeout, std::move(outcome)});
        --state_.active;
        if (state_.next < state_.tests.size()) ++replacements;
      }
    }
    return replacements;
  }

 private:
  PoolState& state_;
  const PoolSettings& settings_;
  bool interrupted_ = false;
  Clock::time_point interrupt_seen_;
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

PoolResult run_test_pool(std::span<const TestCase> tests, const PoolSettings& settings, Reporter& events) {
  auto state = std::make_shared<PoolState>(tests);
  std::vector<std::thread> workers;
  auto add_worker = [&] { workers.emplace_back(work, state, settings, workers.size()); };
  for (std::size_t i = 0; i < std::min(settings.threads, tests.size()); ++i) add_worker();

  Watch watch(*state, settings);
  std::vector<std::optional<TestOutcome>> outcomes(tests.size());
  std::size_t reported = 0;
  std::size_t events_seen = 0;
  const char* interrupted_by = nullptr;
  auto name_of = [&](std::size_t index) { return state->tests[index].name; };
  std::unique_lock lock(state->mutex);
  for (;;) {
    const bool interrupted = interrupt_signal() != 0;
    if (reported == tests.size() || (interrupted && state->active == 0 && state->news.empty())) break;
    // Every start brings a deadline and every finish a result; an interrupt
    // comes from another thread unannounced, so the wait is bounded.
    auto has_news = [&] { return state->events != events_seen; };
    Clock::time_point wake = Clock::now() + kInterruptPoll;
    if (auto deadline = watch.next_deadline()) wake = std::min(wake, *deadline);
    state->changed.wait_until(lock, wake, has_news);
    events_seen = state->events;
    const Clock::time_point now = Clock::now();
    std::vector<Happening> happenings;
    std::size_t replacements = watch.enforce(now, happenings);
    std::vector<News> news = std::exchange(state->news, {});
    // Looked at under the lock, after the news: a worker starts a test only
    // while no interrupt is seen, so every start taken above came before
    // this interrupt. Looking again later could put it before a start.
    const char* const signal_seen = interrupt_signal() != 0 ? interrupt_signal_name() : nullptr;
    lock.unlock();
    // Events go out without the lock: a reporter may take its time. The
    // interrupt comes before the first test it cancelled.
    auto note_interrupt_seen = [&] {
      if (interrupted_by != nullptr || signal_seen == nullptr) return;
      interrupted_by = signal_seen;
      events.run_interrupted(interrupted_by);
    };
    auto finish = [&](std::size_t index, TestOutcome& outcome) {
      if (outcome.cancelled != Cancelled::No) note_interrupt_seen();
      events.test_finished(outcome);
      outcomes[index] = std::move(outcome);
      ++reported;
    };
    for (News& item : news) {
      if (const auto* start = std::get_if<Started>(&item)) {
        events.test_started(name_of(start->index), start->at);
      } else if (auto* finished = std::get_if<Finished>(&item)) {
        finish(finished->index, finished->outcome);
      }
    }
    note_interrupt_seen();
    for (Happening& happening : happenings) {
      if (const auto* slow = std::get_if<Slow>(&happening)) {
        events.test_slow(name_of(slow->index), settings.slow_after);
      } else if (const auto* waiting = std::get_if<Waiting>(&happening)) {
        events.test_waiting(name_of(waiting->index), waiting->call, settings.wait_note_after);
      } else if (const auto* timed_out = std::get_if<TimedOut>(&happening)) {
        events.test_timed_out(name_of(timed_out->index), timed_out->failure);
      } else if (auto* abandon = std::get_if<Abandon>(&happening)) {
        events.test_abandoned(name_of(abandon->index), abandon->why, settings.kill_grace);
        finish(abandon->index, abandon->outcome);
      }
    }
    events.tick(now);
    if (interrupt_signal() != 0) replacements = 0;
    for (; replacements > 0; --replacements) add_worker();
    lock.lock();
  }

  std::vector<bool> stuck(workers.size(), false);
  for (const auto& [index, test] : state->running) {
    if (test.abandoned) stuck[test.worker] = true;
  }
  lock.unlock();

  PoolResult result;
  result.interrupted_by = interrupt_signal_name();
  if (interrupted_by == nullptr && result.interrupted_by != nullptr) events.run_interrupted(result.interrupted_by);
  for (std::size_t i = 0; i < workers.size(); ++i) {
    if (stuck[i]) {
      workers[i].detach();
      result.abandoned_thread = true;
    } else {
      workers[i].join();
    }
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) {
      result.outcomes.push_back(std::move(*outcomes[i]));
      continue;
    }
    result.outcomes.push_back(cancelled_outcome(std::string(tests[i].name), Cancelled::BeforeStart, {}));
  }
  return result;
}

}  // namespace kivtest
