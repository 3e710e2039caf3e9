// After `--repeat N`: the summary over every run.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "report_text.h"
#include "reporters.h"

namespace kivtest {
namespace {

// Each outcome of a test adds one to exactly one of these, so together they count how often its
// name occurs over the runs.
struct Tally {
  std::size_t passed = 0, failed = 0, cancelled = 0;
};

// Each run's outcomes, kept for the summary at the end of the session.
class RepeatReporter : public Reporter {
 public:
  explicit RepeatReporter(std::ostream& out) : out_(out) {}

  // Works only from the runs this event carries; nothing is gathered from earlier events.
  void session_finished(const SessionEnd& session) override {
    std::vector<std::string> order;
    // The map iterates by name, so `order` keeps the sequence in which names were first seen,
    // which is the order printed.
    std::map<std::string, Tally> tallies;
    for (const std::vector<TestOutcome>& run : session.runs) {
      for (const TestOutcome& outcome : run) {
        auto [entry, added] = tallies.try_emplace(outcome.name);
        if (added) order.push_back(outcome.name);
        if (outcome.passed) {
          ++entry->second.passed;
        } else if (outcome.failed()) {
          ++entry->second.failed;
        } else {
          // Neither passed nor failed: stopped midway or never started, for whatever reason.
          ++entry->second.cancelled;
        }
      }
    }
    out_ << "\nover " << session.runs.size() << (session.runs.size() == 1 ? " run:\n" : " runs:\n");
    std::vector<std::string> flaky, always_failed;
    bool listed = false;
    for (const std::string& name : order) {
      const Tally& tally = tallies[name];
      // One pass beside a failure makes a test flaky: 2 passed and 1 failed is flaky, while 0
      // passed, 2 failed and 1 cancelled goes to `always_failed`. A test with only passes and
      // cancellations joins neither list.
      if (tally.failed != 0) (tally.passed != 0 ? flaky : always_failed).push_back(name);
      // Only the tests that did not pass every run: the rest say nothing.
      if (tally.failed == 0 && tally.cancelled == 0) continue;
      listed = true;
      out_ << kListIndent << name << ": " << tally.passed << " passed, " << tally.failed << " failed";
      if (tally.cancelled != 0) out_ << ", " << tally.cancelled << " not run or cancelled";
      out_ << '\n';
    }
    if (!listed) out_ << kListIndent << "every test passed every run\n";
    auto list = [&](std::string_view label, const std::vector<std::string>& names) {
      out_ << label;
      if (names.empty()) out_ << " none";
      for (std::size_t i = 0; i < names.size(); ++i) out_ << (i == 0 ? " " : ", ") << names[i];
      out_ << '\n';
    };
    list("flaky:", flaky);
    list("failed every run:", always_failed);
    out_.flush();
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_repeat_reporter(std::ostream& out) { return std::make_unique<RepeatReporter>(out); }

}  // namespace kivtest
