// The console report's closing sections: what a reader looks for first at
// the end of a long log.
#include <algorithm>
#include <map>

#include "runner_color.h"
#include "runner_report.h"

namespace kivtest {
namespace {

constexpr std::size_t kSlowestShown = 3;
constexpr std::string_view kIndent = "    ";

long long whole_ms(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

struct Tally {
  std::size_t passed = 0, failed = 0, cancelled = 0;
};

}  // namespace

void write_report_tail(std::ostream& out, std::span<const TestOutcome> outcomes, bool color) {
  if (std::any_of(outcomes.begin(), outcomes.end(), has_failed)) {
    out << "\nfailed tests:\n";
    for (const TestOutcome& outcome : outcomes) {
      if (outcome.failed()) out << kIndent << paint(outcome.name, Color::Red, color) << '\n';
    }
  }
  if (std::any_of(outcomes.begin(), outcomes.end(), [](const TestOutcome& o) { return !o.leaked.empty(); })) {
    out << "\nprocesses left running with a test's home (killed):\n";
    for (const TestOutcome& outcome : outcomes) {
      for (const std::string& process : outcome.leaked) out << kIndent << outcome.name << ": " << process << '\n';
    }
  }
  std::vector<const TestOutcome*> ran;
  for (const TestOutcome& outcome : outcomes) {
    if (outcome.cancelled != Cancelled::BeforeStart) ran.push_back(&outcome);
  }
  if (ran.empty()) return;
  const std::size_t shown = std::min(kSlowestShown, ran.size());
  std::partial_sort(ran.begin(), ran.begin() + static_cast<std::ptrdiff_t>(shown), ran.end(),
                    [](const TestOutcome* a, const TestOutcome* b) { return a->duration > b->duration; });
  out << "\nslowest tests:\n";
  for (std::size_t i = 0; i < shown; ++i) {
    out << kIndent << ran[i]->name << " (" << whole_ms(ran[i]->duration) << " ms)\n";
  }
}

void write_repeat_report(std::ostream& out, std::span<const std::vector<TestOutcome>> runs) {
  std::vector<std::string> order;
  std::map<std::string, Tally> tallies;
  for (const std::vector<TestOutcome>& run : runs) {
    for (const TestOutcome& outcome : run) {
      auto [entry, added] = tallies.try_emplace(outcome.name);
      if (added) order.push_back(outcome.name);
      if (outcome.passed) {
        ++entry->second.passed;
      } else if (outcome.failed()) {
        ++entry->second.failed;
      } else {
        ++entry->second.cancelled;
      }
    }
  }
  out << "\nover " << runs.size() << (runs.size() == 1 ? " run:\n" : " runs:\n");
  std::vector<std::string> flaky, always_failed;
  for (const std::string& name : order) {
    const Tally& tally = tallies[name];
    out << kIndent << name << ": " << tally.passed << " passed, " << tally.failed << " failed";
    if (tally.cancelled != 0) out << ", " << tally.cancelled << " cancelled";
    out << '\n';
    if (tally.failed != 0) (tally.passed != 0 ? flaky : always_failed).push_back(name);
  }
  auto list = [&](std::string_view label, const std::vector<std::string>& names) {
    out << label;
    if (names.empty()) out << " none";
    for (std::size_t i = 0; i < names.size(); ++i) out << (i == 0 ? " " : ", ") << names[i];
    out << '\n';
  };
  list("flaky:", flaky);
  list("failed every run:", always_failed);
}

}  // namespace kivtest
