/*
 * Turns a run's history and the verdict on it into console text and JUnit XML. print_run writes a
 * line for each phase and, when the verdict failed, the violations with the commands behind them.
 * For JUnit, junit_suite renders one run and JunitTotals adds up the runs, and junit_document
 * wraps the joined suites with those totals. The verdict must belong to the same history, because
 * its phase, send, poll and call numbers are used as indexes into it without a check.
 */
#include "soak_report.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "report/report_text.h"
#include "report/xml_text.h"
#include "soak_workload.h"
#include "text/byte_escape.h"

namespace kivtest::soak {
namespace {

constexpr std::string_view kSuiteName = "native_kiv.soak";

// The refused count appears only when it is not 0, while the other counts are shown even at 0.
// Console and JUnit share this text.
std::string counts_text(const PhaseCounts& c) {
  std::string text = "sent " + std::to_string(c.sent) + ", handed over " + std::to_string(c.handed_over);
  if (c.refused != 0) text += ", refused " + std::to_string(c.refused);
  return text + ", duplicates by kill " + std::to_string(c.duplicates_by_kill) + ", kills: " +
         std::to_string(c.senders_killed) + " senders, " + std::to_string(c.pollers_killed) +
         " pollers; order inversions " + std::to_string(c.inversions);
}

std::size_t violations_in(const Verdict& verdict, std::size_t phase) {
  std::size_t count = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const Violation& v : verdict.violations) count += v.phase == phase;
  return count;
}

// Counts phases, not violations: three violations in one phase make one failure, which keeps
// JUnit's failures no higher than its tests.
std::size_t failed_phases(const History& history, const Verdict& verdict) {
  std::size_t failed = 0;
  for (std::size_t i = 0; i < history.phases.size(); ++i) failed += violations_in(verdict, i) != 0;
  return failed;
}

// Bytes escaped as the console shows them, line by line, the line breaks
// kept: a failure text in JUnit reads as the console's.
std::string escaped_lines(std::string_view raw) {
  std::string text;
  // The `<=` lets a text that ends in a line break have one last empty piece. For "a\n" the first
  // pass adds "a" and the break, the second starts at 2, finds no further break and stops. An
  // empty text ends in its first pass.
  for (std::size_t start = 0; start <= raw.size();) {
    const std::size_t end = std::min(raw.find('\n', start), raw.size());
    text += escape_bytes(raw.substr(start, end - start));
    if (end == raw.size()) break;
    text += '\n';
    start = end + 1;
  }
  return text;
}

std::string violation_line(const Violation& v) { return v.kind + ": " + v.what; }

// Standard error as a tool wrote it, control bytes escaped, cut to a few lines.
std::string shown_err(const std::string& err) {
  constexpr std::size_t kShown = 600;
  // Cut before escaping, so the limit counts raw bytes and the shown text can be longer. Of 1000
  // bytes the first 600 are shown, followed by "... (1000 bytes)".
  std::string text = escape_bytes(err.size() > kShown ? err.substr(0, kShown) : err);
  if (err.size() > kShown) text += "... (" + std::to_string(err.size()) + " bytes)";
  return text;
}

// The XML escaping comes last, so that it also covers the characters escape_bytes puts in.
std::string xml_attribute(std::string_view raw) { return xml_escape(escape_bytes(raw), XmlPlace::Attribute); }

// Takes milliseconds to seconds with three decimals: 1500 becomes "1.500". A phase with no
// recorded end gives "0.000".
std::string phase_seconds(const History& history, std::size_t phase) {
  const long long ms = phase < history.phase_ended_ms.size()
                           ? history.phase_ended_ms[phase] - history.phase_started_ms[phase]
                           : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
  return text;
}

std::string junit_seconds(std::chrono::nanoseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

// Lists those of the names that are set, as NAME=value with a space between them. A variable set
// to nothing still appears, as "NAME=", and the result is empty when none is set.
std::string buffering_environment() {
  static constexpr const char* kNames[] = {"PYTHONUNBUFFERED", "PYTHONIOENCODING", "_STDBUF_I", "_STDBUF_O",
                                           "_STDBUF_E",        "GODEBUG",          "NODE_OPTIONS"};
  std::string text;
  for (const char* name : kNames) {
    if (const char* value = std::getenv(name)) text += (text.empty() ? "" : " ") + std::string(name) + "=" + value;
  }
  return text;
}

void print_run(std::ostream& out, const History& history, const Verdict& verdict, const RunFacts& facts) {
  for (std::size_t i = 0; i < history.phases.size(); ++i) {
    const std::size_t violations = violations_in(verdict, i);
    out << "phase " << history.phases[i] << " ... " << (violations == 0 ? "ok" : "FAILED") << " ("
        << counts_text(verdict.phases[i]) << "; " << phase_seconds(history, i) << " s)";
    if (violations != 0) out << ", " << violations << " violation(s)";
    out << '\n';
    // The phase's name is the key to its workload; a phase whose name finds none gets no extra
    // lines.
    if (const Workload* workload = find_workload(history.phases[i])) {
      for (const std::string& line : workload->report_lines(history, i)) out << "  " << line << '\n';
    }
  }
  // Notes and inversions are printed before the early return, so a run that passed shows them too.
  for (const Note& note : history.notes) out << "  note (" << history.phases[note.phase] << "): " << note.text << '\n';
  for (const std::string& inversion : verdict.inversions) out << "  order inversion (not a failure): " << inversion << '\n';
  if (verdict.passed()) return;

  out << "\nviolations (" << verdict.violations.size() << "; seed " << facts.seed << ", replay: " << facts.replay
      << "):\n";
  std::size_t shown = 0;
  for (const Violation& v : verdict.violations) {
    // Compared before it is incremented, so exactly kViolationsShown violations are printed in
    // full with no closing line, and three more than that end in "... and 3 more".
    if (shown++ == kViolationsShown) {
      out << "... and " << verdict.violations.size() - kViolationsShown << " more\n";
      break;
    }
    out << "---- " << v.kind << " (phase " << history.phases[v.phase] << ") ----\n" << v.what << '\n';
    // A violation holds indexes into the history; the three loops print the commands behind it in
    // a form that can be read beside its text.
    for (const std::size_t s : v.sends) {
      const SendOp& send = history.sends[s];
      out << "  $ " << send.call_line << "\n    " << send.ending << (send.killed ? " (killed by the soak)" : "")
          << "; stderr: " << shown_err(send.err) << '\n';
    }
    for (const std::size_t p : v.polls) {
      const PollOp& poll = history.polls[p];
      out << "  $ " << poll.call_line << "\n    " << poll.ending << "; " << poll.out.size()
          << " bytes on stdout; stderr: " << shown_err(poll.err) << '\n';
    }
    for (const std::size_t c : v.calls) {
      const CallOp& call = history.calls[c];
      out << "  $ " << call.call_line << "\n    " << call.ending << "; stdout: " << shown_err(call.out)
          << "; stderr: " << shown_err(call.err) << '\n';
    }
  }
  // Reached only after a failed verdict, and left out when the listing is empty.
  if (!facts.home_listing.empty()) out << "\nhome as the soak left it:\n" << facts.home_listing << '\n';
}

// Call it once for each run whose suite goes into the document, or the totals will not match the
// suites below them.
void JunitTotals::add(const History& history, const Verdict& verdict, std::chrono::nanoseconds duration) {
  tests += history.phases.size();
  failures += failed_phases(history, verdict);
  time += duration;
}

// `suites` goes in as it stands, so it must already be XML, such as joined results of junit_suite.
std::string junit_document(const JunitTotals& totals, const std::string& suites) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + std::string(kSuiteName) + "\" tests=\"" +
         std::to_string(totals.tests) + "\" failures=\"" + std::to_string(totals.failures) +
         "\" errors=\"0\" skipped=\"0\" time=\"" + junit_seconds(totals.time) + "\">\n" + suites + "</testsuites>\n";
}

// `run` counts from 0 but the name counts from 1: the first of three runs is
// "native_kiv.soak.run1". A single run keeps the plain name.
std::string junit_suite(const History& history, const Verdict& verdict, const RunFacts& facts, std::size_t run,
                        std::size_t runs) {
  const std::string name = runs == 1 ? std::string(kSuiteName) : std::string(kSuiteName) + ".run" + std::to_string(run + 1);
  std::string xml = "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(history.phases.size()) +
                    "\" failures=\"" + std::to_string(failed_phases(history, verdict)) +
                    "\" errors=\"0\" skipped=\"0\" time=\"" + junit_seconds(facts.duration) + "\">\n";
  xml += "    <properties>\n      <property name=\"seed\" value=\"" + std::to_string(facts.seed) +
         "\"/>\n      <property name=\"bodies\" value=\"" + facts.bodies + "\"/>\n      <property name=\"replay\" value=\"" +
         xml_attribute(facts.replay) + "\"/>\n    </properties>\n";
  // Each phase becomes one test case, which is why the suite's `tests` is the number of phases.
  for (std::size_t i = 0; i < history.phases.size(); ++i) {
    xml += "    <testcase classname=\"" + name + "\" name=\"" + xml_attribute(history.phases[i]) + "\" time=\"" +
           phase_seconds(history, i) + "\">\n";
    std::string failures;
    for (const Violation& v : verdict.violations) {
      if (v.phase == i) failures += violation_line(v) + "\n";
    }
    // JUnit readers take a test case without a failure element as passed, so the element is
    // written only when the phase has a violation. However many there are, they share one element,
    // a line or more for each.
    if (!failures.empty()) {
      xml += "      <failure message=\"" + std::to_string(violations_in(verdict, i)) + " violation(s); replay: " +
             xml_attribute(facts.replay) + "\">" + xml_escape(escaped_lines(failures), XmlPlace::Text) +
             "</failure>\n";
    }
    // The counts and the phase's notes go to system-out for passed phases as well.
    std::string out = counts_text(verdict.phases[i]) + "\n";
    for (const Note& note : history.notes) {
      if (note.phase == i) out += "note: " + note.text + "\n";
    }
    xml += "      <system-out>" + xml_escape(escaped_lines(out), XmlPlace::Text) + "</system-out>\n    </testcase>\n";
  }
  return xml + "  </testsuite>\n";
}

}  // namespace kivtest::soak
