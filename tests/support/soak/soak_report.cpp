/*
 * Turns a judged soak run into console text and a JUnit suite. Both walk the history's phases by
 * position and use that position to pick the phase's counts and violations, so the verdict must
 * come from the same history. The calls behind a violation are positions too, into the history's
 * sends and polls.
 */
#include "soak_report.h"

#include <cstdlib>
#include <string_view>

#include "report/report_text.h"
#include "report/xml_text.h"
#include "text/byte_escape.h"

namespace kivtest::soak {
namespace {

std::string counts_text(const PhaseCounts& c) {
  return "sent " + std::to_string(c.sent) + ", handed over " + std::to_string(c.handed_over) + ", duplicates by kill " +
         std::to_string(c.duplicates_by_kill) + ", kills: " + std::to_string(c.senders_killed) + " senders, " +
         std::to_string(c.pollers_killed) + " pollers; order inversions " + std::to_string(c.inversions);
}

std::size_t violations_in(const Verdict& verdict, std::size_t phase) {
  std::size_t count = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const Violation& v : verdict.violations) count += v.phase == phase;
  return count;
}

std::string violation_line(const Violation& v) { return std::string(violation_name(v.kind)) + ": " + v.what; }

// Standard error as a tool wrote it, control bytes escaped, cut to a few lines.
std::string shown_err(const std::string& err) {
  constexpr std::size_t kShown = 600;
  // The cut counts raw bytes, before escaping can lengthen them: 1000 bytes give the first 600,
  // escaped, then "... (1000 bytes)".
  std::string text = escape_bytes(err.size() > kShown ? err.substr(0, kShown) : err);
  if (err.size() > kShown) text += "... (" + std::to_string(err.size()) + " bytes)";
  return text;
}

// Bytes escaped as the console report shows them, then for XML.
std::string xml_text(std::string_view raw, XmlPlace place = XmlPlace::Attribute) {
  // Bytes are escaped first, so that the markup escaping sees the final text and has the last word
  // on what enters the XML.
  return xml_escape(escape_bytes(raw), place);
}

}  // namespace

std::string buffering_environment() {
  static constexpr const char* kNames[] = {"PYTHONUNBUFFERED", "PYTHONIOENCODING", "_STDBUF_I", "_STDBUF_O",
                                           "_STDBUF_E",        "GODEBUG",          "NODE_OPTIONS"};
  std::string text;
  for (const char* name : kNames) {
    // A variable that is set but empty still appears, as "NAME=", since only a null from getenv
    // skips it.
    if (const char* value = std::getenv(name)) text += (text.empty() ? "" : " ") + std::string(name) + "=" + value;
  }
  return text;
}

void print_run(std::ostream& out, const History& history, const Verdict& verdict, const RunFacts& facts) {
  for (std::size_t i = 0; i < history.phases.size(); ++i) {
    const std::size_t violations = violations_in(verdict, i);
    out << "phase " << history.phases[i] << " ... " << (violations == 0 ? "ok" : "FAILED") << " ("
        << counts_text(verdict.phases[i]) << ")";
    if (violations != 0) out << ", " << violations << " violation(s)";
    out << '\n';
  }
  // Printed before the early return, so a passing run shows its inversions too.
  for (const std::string& inversion : verdict.inversions) out << "  order inversion (not a failure): " << inversion << '\n';
  if (verdict.passed()) return;

  out << "\nviolations (" << verdict.violations.size() << "; seed " << facts.seed << ", replay: " << facts.replay
      << "):\n";
  std::size_t shown = 0;
  for (const Violation& v : verdict.violations) {
    // With 7 violations the sixth pass finds shown at 5, prints "... and 2 more" and stops; with
    // exactly 5 the loop ends without that line.
    if (shown++ == kViolationsShown) {
      out << "... and " << verdict.violations.size() - kViolationsShown << " more\n";
      break;
    }
    out << "---- " << violation_name(v.kind) << " (phase " << history.phases[v.phase] << ") ----\n" << v.what << '\n';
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
  }
  if (!facts.home_listing.empty()) out << "\nhome as the soak left it:\n" << facts.home_listing << '\n';
}

std::string junit_suite(const History& history, const Verdict& verdict, const RunFacts& facts, std::size_t run) {
  std::string xml = "  <testsuite name=\"soak seed " + std::to_string(facts.seed) + "\" tests=\"" +
                    std::to_string(history.phases.size()) + "\" failures=\"";
  // Counts failed phases, not violations: three violations in one phase add 1. The suite's opening
  // tag needs the total, hence a pass of its own before the test cases.
  std::size_t failed = 0;
  for (std::size_t i = 0; i < history.phases.size(); ++i) failed += violations_in(verdict, i) != 0;
  xml += std::to_string(failed) + "\" time=\"" + seconds_text(facts.duration) +
         "\" id=\"" + std::to_string(run) + "\">\n";
  for (std::size_t i = 0; i < history.phases.size(); ++i) {
    xml += "    <testcase classname=\"soak\" name=\"" + xml_text(history.phases[i]) + "\">\n";
    std::string failures;
    // Unlike the console report, this keeps every violation of the phase, with no limit.
    for (const Violation& v : verdict.violations) {
      if (v.phase == i) failures += violation_line(v) + "\n";
    }
    // Each violation line ends in a newline, so this is empty just when the phase has none.
    if (!failures.empty()) {
      xml += "      <failure message=\"" + std::to_string(violations_in(verdict, i)) + " violation(s); replay: " +
             xml_text(facts.replay) + "\">" + xml_text(failures, XmlPlace::Text) + "</failure>\n";
    }
    xml += "      <system-out>" + xml_text(counts_text(verdict.phases[i]), XmlPlace::Text) +
           "</system-out>\n    </testcase>\n";
  }
  return xml + "  </testsuite>\n";
}

}  // namespace kivtest::soak
