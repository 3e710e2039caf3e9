// The console report's closing sections, what a reader looks for first at
// the end of a long log, and the summary over repeated runs.
#include <algorithm>
#include <map>

#include "byte_escape.h"
#include "runner_color.h"
#include "runner_report.h"
#include "runner_report_parts.h"

namespace kivtest {
namespace {

constexpr std::size_t kSlowestShown = 3;
constexpr std::string_view kIndent = "    ";

// `word` as one word of a POSIX shell command line.
std::string shell_word(std::string_view word) {
  // Characters a POSIX shell leaves alone, so that a word made of these is printed unquoted and
  // the usual command stays easy to read. Adding one that the shell expands, such as * or $, would
  // break the printed command.
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=+,@%";
  // An empty word falls through to the quoting, since unquoted it would vanish from the command
  // line.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds an
  // escaped quote and opens the string again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Tally {
  std::size_t passed = 0, failed = 0, cancelled = 0;
};

// Each run's outcomes, kept for the summary at the end of the session.
class RepeatReporter : public Reporter {
 public:
  explicit RepeatReporter(std::ostream& out) : out_(out) {}

  // Counts the outcomes by test name over the runs, then prints from the counts. The map sorts by
  // name, so `order` keeps the sequence in which the names were first met, and that is the one
  // printed.
  void session_finished(const SessionEnd& session) override {
    std::vector<std::string> order;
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
          ++entry->second.cancelled;
        }
      }
    }
    out_ << "\nover " << session.runs.size() << (session.runs.size() == 1 ? " run:\n" : " runs:\n");
    std::vector<std::string> flaky, always_failed;
    bool listed = false;
    for (const std::string& name : order) {
      const Tally& tally = tallies[name];
      // Flaky takes both a pass and a failure: 2 passed and 1 failed goes there, 0 passed and 3
      // failed goes to the other list. A test with cancellations but no failure enters neither,
      // yet still gets its line below.
      if (tally.failed != 0) (tally.passed != 0 ? flaky : always_failed).push_back(name);
      // Only the tests that did not pass every run: the rest say nothing.
      if (tally.failed == 0 && tally.cancelled == 0) continue;
      listed = true;
      out_ << kIndent << name << ": " << tally.passed << " passed, " << tally.failed << " failed";
      if (tally.cancelled != 0) out_ << ", " << tally.cancelled << " not run or cancelled";
      out_ << '\n';
    }
    if (!listed) out_ << kIndent << "every test passed every run\n";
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

// Writes the sections in turn and leaves out those with nothing to say. Failures and the missing
// tool are read from `shown`, leaks and durations from `all`, where a name may occur more than
// once.
void write_report_tail(std::ostream& out, std::span<const TestOutcome> shown, std::span<const TestOutcome> all,
                       const TailStyle& style) {
  if (std::any_of(shown.begin(), shown.end(), has_failed)) {
    out << "\nfailed tests:\n";
    for (const TestOutcome& outcome : shown) {
      if (!outcome.failed()) continue;
      out << kIndent << paint(outcome.name, Color::Red, style.color);
      // One line whatever the message holds, and nothing that moves the cursor.
      std::string line = first_line(outcome.message);
      // A crash before the failing check is often its cause.
      if (!outcome.earlier_crash.empty() && line != outcome.earlier_crash) line += "; " + outcome.earlier_crash;
      // Escaping comes after the crash text is joined on, so that it covers both parts.
      if (line = escape_for_terminal(line); !line.empty()) out << ": " << line;
      out << '\n' << kIndent << kIndent << shell_word(style.program) << " --exact " << shell_word(outcome.name);
      if (style.runs > 1) out << " --repeat " << style.runs;
      out << '\n';
    }
  }
  if (const std::size_t lacking = static_cast<std::size_t>(std::count_if(shown.begin(), shown.end(), lacked_the_tool))) {
    out << '\n' << lacking << (lacking == 1 ? " test" : " tests") << " not run: the tool under test cannot be run: "
        << style.tool_problem << '\n';
  }
  if (std::any_of(all.begin(), all.end(), [](const TestOutcome& o) { return !o.leaked.empty(); })) {
    out << "\nprocesses left running with a test's home (killed):\n";
    for (const TestOutcome& outcome : all) {
      for (const std::string& process : outcome.leaked) out << kIndent << outcome.name << ": " << process << '\n';
    }
  }
  // Each test once, with its longest run.
  std::vector<const TestOutcome*> ran;
  for (const TestOutcome& outcome : all) {
    if (never_started(outcome)) continue;
    // The pointers refer into `all`, whose storage must stay in place until the list is printed.
    // Of runs of 120 ms and 340 ms the second is kept; on a tie the earlier one stays.
    auto same = std::find_if(ran.begin(), ran.end(), [&](const TestOutcome* o) { return o->name == outcome.name; });
    if (same == ran.end()) {
      ran.push_back(&outcome);
    } else if (outcome.duration > (*same)->duration) {
      *same = &outcome;
    }
  }
  if (ran.empty()) return;
  // partial_sort needs a middle no further than the end, so with 2 tests the count is 2, not 3.
  const std::size_t count = std::min(kSlowestShown, ran.size());
  std::partial_sort(ran.begin(), ran.begin() + static_cast<std::ptrdiff_t>(count), ran.end(),
                    [](const TestOutcome* a, const TestOutcome* b) { return a->duration > b->duration; });
  out << "\nslowest tests:\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << kIndent << ran[i]->name << " (" << whole_milliseconds(ran[i]->duration) << " ms)\n";
  }
}

std::unique_ptr<Reporter> make_repeat_reporter(std::ostream& out) { return std::make_unique<RepeatReporter>(out); }

}  // namespace kivtest
