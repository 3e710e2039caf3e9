// The line at the bottom of a terminal that shows what is running while the
// report waits for it: "[12/29] running: native_poll_and_deliver 1.8 s, ...".
#include <algorithm>
#include <cstdio>
#include <map>

#include "report_text.h"
#include "reporters.h"

namespace kivtest {
namespace {

// Back to the start of the line and clear it.
constexpr std::string_view kErase = "\r\x1b[K";

class StatusLine : public Reporter {
 public:
  StatusLine(std::ostream& out, std::size_t width, std::chrono::milliseconds redraw)
      : out_(out), width_(std::max<std::size_t>(width, 20)), redraw_(redraw) {}

  void session_started(const SessionStart& start) override {
    erase();
    timeout_ = start.timeout;
  }
  void run_started(const RunStart& run) override {
    erase();
    running_.clear();
    waits_.clear();
    done_ = 0;
    tests_ = run.tests;
    run_ = run.run;
    runs_ = run.runs;
    last_draw_.reset();
  }
  void test_started(std::string_view name, RunnerClock::time_point at) override {
    running_.emplace(std::string(name), at);
    // The first line waits a redraw's time: a run that quick needs none.
    if (!last_draw_) last_draw_ = at;
  }
  void test_slow(std::string_view, std::chrono::milliseconds) override { erase(); }
  void test_waiting(std::string_view name, const AwaitedCall& call, std::chrono::milliseconds) override {
    waits_[std::string(name)] = call;
  }
  void test_timed_out(std::string_view, std::string_view) override { erase(); }
  void test_abandoned(std::string_view, Abandoned, std::chrono::milliseconds) override { erase(); }
  void test_finished(const TestOutcome& outcome) override {
    erase();
    running_.erase(outcome.name);
    waits_.erase(outcome.name);
    ++done_;
  }
  void run_interrupted(const char*) override { erase(); }
  void run_finished(const RunEnd&) override { erase(); }
  void session_finished(const SessionEnd&) override { erase(); }

  void tick(RunnerClock::time_point now) override {
    if (running_.empty() || !last_draw_ || now - *last_draw_ < redraw_) return;
    last_draw_ = now;
    std::vector<std::pair<std::string_view, RunnerClock::duration>> tests;
    for (const auto& [name, started] : running_) tests.emplace_back(name, now - started);
    // The longest-running first: that is the one a person waits for.
    std::stable_sort(tests.begin(), tests.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string line;
    if (runs_ > 1) line += "run " + std::to_string(run_) + "/" + std::to_string(runs_) + " ";
    line += "[" + std::to_string(done_) + "/" + std::to_string(tests_) + "] running:";
    for (std::size_t i = 0; i < tests.size(); ++i) {
      char elapsed[32];
      std::snprintf(elapsed, sizeof elapsed, " %.1f s", std::chrono::duration<double>(tests[i].second).count());
      line += (i == 0 ? " " : ", ") + std::string(tests[i].first) + elapsed;
      // A test that has waited long for one call: which, and what ends the wait.
      if (auto wait = waits_.find(tests[i].first); wait != waits_.end()) {
        const AwaitedCall& call = wait->second;
        // --timeout first: it ends the test whatever the call's own bound,
        // and on a narrow terminal the end of the line is cut.
        std::string bound = timeout_ ? "--timeout " + describe_duration(*timeout_) : "";
        if (call.bound) bound += (bound.empty() ? "" : ", ") + ("killed " + describe_duration(*call.bound) + " into the wait");
        line += " (waiting for " + call.call + ", " + (bound.empty() ? std::string("no bound") : bound) + ")";
      }
    }
    // One row: a line that wrapped could not be erased whole. Names are ASCII.
    if (line.size() >= width_) line = line.substr(0, width_ - 4) + "...";
    out_ << kErase << line;
    out_.flush();
    shown_ = true;
  }

 private:
  void erase() {
    if (!shown_) return;
    out_ << kErase;
    out_.flush();
    shown_ = false;
  }

  std::ostream& out_;
  std::size_t width_;
  std::chrono::milliseconds redraw_;
  std::map<std::string, RunnerClock::time_point, std::less<>> running_;
  std::map<std::string, AwaitedCall, std::less<>> waits_;
  std::size_t done_ = 0, tests_ = 0, run_ = 1, runs_ = 1;
  std::optional<RunnerClock::time_point> last_draw_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool shown_ = false;
};

}  // namespace

std::unique_ptr<Reporter> make_status_line(std::ostream& out, std::size_t width, std::chrono::milliseconds redraw) {
  return std::make_unique<StatusLine>(out, width, redraw);
}

}  // namespace kivtest
