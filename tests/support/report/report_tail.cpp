// The console report's closing sections, what a reader looks for first at
// the end of a long log.
#include "report_tail.h"

#include <algorithm>
#include <string>
#include <vector>

#include "color.h"
#include "report_text.h"
#include "text/byte_escape.h"
#include "text/shell_word.h"

namespace kivtest {
namespace {

constexpr std::size_t kSlowestShown = 3;

}  // namespace

void write_report_tail(std::ostream& out, std::span<const TestOutcome> shown, std::span<const TestOutcome> all,
                       const TailStyle& style) {
  if (std::any_of(shown.begin(), shown.end(), has_failed)) {
    out << "\nfailed tests:\n";
    for (const TestOutcome& outcome : shown) {
      if (!outcome.failed()) continue;
      out << kListIndent << paint(outcome.name, Color::Red, style.color);
      // One line whatever the message holds, and nothing that moves the cursor.
      std::string line = first_line(outcome.message);
      // The judged call's crash, when the message's first line does not say
      // it ("setup should exit 0" does not; "kiv stop x crashed: ..." does).
      if (!outcome.judged_crash.empty() && line.find(" crashed: ") == std::string::npos) {
        line += "; " + outcome.judged_crash;
      }
      // A crash before the failing check is often its cause.
      if (!outcome.earlier_crash.empty() && line != outcome.earlier_crash) line += "; " + outcome.earlier_crash;
      if (line = escape_for_terminal(line); !line.empty()) out << ": " << line;
      out << '\n' << kListIndent << kListIndent << shell_word(style.program) << " --exact " << shell_word(outcome.name);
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
      for (const std::string& process : outcome.leaked) out << kListIndent << outcome.name << ": " << process << '\n';
    }
  }
  // Each test once, with its longest run.
  std::vector<const TestOutcome*> ran;
  for (const TestOutcome& outcome : all) {
    if (never_started(outcome)) continue;
    auto same = std::find_if(ran.begin(), ran.end(), [&](const TestOutcome* o) { return o->name == outcome.name; });
    if (same == ran.end()) {
      ran.push_back(&outcome);
    } else if (outcome.duration > (*same)->duration) {
      *same = &outcome;
    }
  }
  if (ran.empty()) return;
  const std::size_t count = std::min(kSlowestShown, ran.size());
  std::partial_sort(ran.begin(), ran.begin() + static_cast<std::ptrdiff_t>(count), ran.end(),
                    [](const TestOutcome* a, const TestOutcome* b) { return a->duration > b->duration; });
  out << "\nslowest tests:\n";
  for (std::size_t i = 0; i < count; ++i) {
    out << kListIndent << ran[i]->name << " (" << whole_milliseconds(ran[i]->duration) << " ms)\n";
  }
}

}  // namespace kivtest
