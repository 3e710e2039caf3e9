/*
 * Writes the console report of a test session and can read a failure message back out of it. In
 * ConsoleReporter, session_started sets the run count that later handlers branch on, so it must
 * come first. Test and run events then print progress, and the closing sections come once, from
 * run_finished for a single run or from session_finished for several. The report goes to `out`,
 * notes about slow or stuck tests to `err`. extract_failure_message walks the failures section by
 * the byte counts in its block headers, so writer and reader rely on the same layout and must
 * change together.
 */
#include "runner_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "byte_escape.h"
#include "runner.h"
#include "runner_color.h"
#include "runner_report_parts.h"

namespace kivtest {
namespace {

// These four strings are both written and parsed here; the reader finds its place by them.
constexpr std::string_view kFailuresLine = "failures:\n";
constexpr std::string_view kHeaderStart = "---- ";
constexpr std::string_view kHeaderEnd = " bytes) ----";
constexpr std::string_view kSummaryStart = "result: ";
constexpr std::size_t kTerseWidth = 80;
constexpr std::size_t kFirstLineLimit = 160;

// "---- <title> (<N> bytes) ----", the N bytes and a newline: a reader that
// counts bytes finds where any text ends, whatever it holds. Colour, where
// asked for, is on the header line only.
void write_block(std::ostream& out, std::string_view title, std::string_view text, bool color = false) {
  // The size is that of the text exactly as printed, so any escaping must be done before the call.
  // Title "a" with text "xyz" gives "---- a (3 bytes) ----", then "xyz" and a newline that is not
  // counted.
  const std::string header =
      std::string(kHeaderStart) + std::string(title) + " (" + std::to_string(text.size()) + std::string(kHeaderEnd);
  out << paint(header, Color::Red, color) << '\n' << text << '\n';
}

// The tool calls and the home, each under a title that is not the test's
// name, so that a reader looking for the message passes over them.
void write_record(std::ostream& out, const TestOutcome& outcome) {
  if (!outcome.transcript.empty()) write_block(out, outcome.name + ": tool calls", outcome.transcript);
  if (!outcome.home.empty()) write_block(out, outcome.name + ": home", outcome.home);
}

// The section opens only if some passing test has a transcript; once open, write_record also
// prints the homes of passing tests.
void write_passing_output(std::ostream& out, std::span<const TestOutcome> outcomes) {
  if (std::none_of(outcomes.begin(), outcomes.end(),
                   [](const TestOutcome& o) { return o.passed && !o.transcript.empty(); })) {
    return;
  }
  out << "\ntool calls of passing tests:\n";
  for (const TestOutcome& outcome : outcomes) {
    if (outcome.passed) write_record(out, outcome);
  }
}

// With no failure even the heading is left out. The message is escaped before write_block measures
// it, so the byte count matches what is printed.
void write_failures(std::ostream& out, std::span<const TestOutcome> outcomes, bool escape_messages, bool color) {
  if (std::none_of(outcomes.begin(), outcomes.end(), has_failed)) return;
  out << '\n' << kFailuresLine;
  for (const TestOutcome& outcome : outcomes) {
    if (!outcome.failed()) continue;
    write_block(out, outcome.name, escape_messages ? escape_for_terminal(outcome.message) : outcome.message, color);
    write_record(out, outcome);
  }
}

std::size_t count(std::span<const TestOutcome> outcomes, bool (*which)(const TestOutcome&)) {
  return static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(), which));
}

// "N passed, N failed", with the tests without a verdict where there are.
std::string tally(std::span<const TestOutcome> outcomes) {
  std::string text = std::to_string(count(outcomes, has_passed)) + " passed, " +
                     std::to_string(count(outcomes, has_failed)) + " failed";
  // The last two counts appear only when they are not zero, as in "3 passed, 1 failed, 2
  // cancelled".
  if (std::size_t stopped = count(outcomes, was_stopped)) text += ", " + std::to_string(stopped) + " cancelled";
  if (std::size_t unrun = count(outcomes, never_started)) text += ", " + std::to_string(unrun) + " not run";
  return text;
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(duration).count());
  return seconds;
}

// The console report in its three forms (see ConsoleForm). After --repeat a
// line per run, and the closing sections once, over every run.
class ConsoleReporter : public Reporter {
 public:
  // Both streams are held by reference and must outlive the reporter.
  ConsoleReporter(ConsoleForm form, std::ostream& out, std::ostream& err, ConsoleStyle style)
      : form_(form), out_(out), err_(err), style_(std::move(style)) {}

  void session_started(const SessionStart& start) override {
    // Decides which handler closes the report and whether single tests are printed, so it is set
    // before any other event is handled.
    runs_ = start.runs;
    out_ << "tool under test: " << start.tool << "\nsource tree: " << start.source_dir << '\n';
    // Flushed before the error below, so that the two streams keep their order when they share a
    // terminal.
    out_.flush();
    if (start.tool_problem) {
      // Kept as well as printed, because the tail of the report in close() needs it again.
      tool_problem_ = std::string(start.tool) + ": " + *start.tool_problem;
      err_ << "error: the tool under test cannot be run: " << tool_problem_ << "; the " << start.not_run
           << (start.not_run == 1 ? " test that needs it is" : " tests that need it are") << " not run\n";
      err_.flush();
    }
  }

  void run_started(const RunStart& run) override {
    // Runs are numbered from 1, and the heading printed for the first already names the total.
    if (form_ == ConsoleForm::Summary || run.run != 1) return;
    out_ << "running " << run.tests << (run.tests == 1 ? " test" : " tests");
    if (runs_ > 1) out_ << ", " << runs_ << " runs";
    out_ << '\n';
    out_.flush();
  }

  void test_slow(std::string_view name, std::chrono::milliseconds threshold) override {
    note("slow: test " + std::string(name) + " has been running for over " + describe_duration(threshold));
  }

  void test_waiting(std::string_view name, const AwaitedCall& call, std::chrono::milliseconds threshold) override {
    if (!style_.note_waits) return;
    note("waiting: test " + std::string(name) + " has waited over " + describe_duration(threshold) + " for `" +
         call.call + "` to end; " + wait_bound(call));
  }

  void test_timed_out(std::string_view name, std::string_view failure) override {
    note("test " + std::string(name) + " " + std::string(failure));
  }

  void test_abandoned(std::string_view name, Abandoned why, std::chrono::milliseconds grace) override {
    if (why == Abandoned::AfterTimeout) {
      note("test " + std::string(name) + " abandoned");
    } else {
      note("test " + std::string(name) + " had not returned " + describe_duration(grace) +
           " after the interrupt and was abandoned");
    }
  }

  void test_finished(const TestOutcome& outcome) override {
    // With several runs, run_finished prints one line per run instead of a line or character per
    // test.
    if (form_ == ConsoleForm::Summary || runs_ > 1) return;
    if (form_ == ConsoleForm::Terse) {
      // "C" stands for an outcome that neither passed nor failed.
      out_ << (outcome.passed   ? std::string(".")
               : outcome.failed() ? paint("F", Color::Red, style_.color)
                                  : paint("C", Color::Yellow, style_.color));
      // column_ counts tests, not bytes, so colour codes do not shorten a row.
      if (++column_ == kTerseWidth) {
        out_ << '\n';
        column_ = 0;
      }
    } else {
      out_ << "test " << outcome.name << " ... " << verdict_word(outcome, style_.color) << " ("
           << whole_milliseconds(outcome.duration) << " ms)\n";
    }
    out_.flush();
  }

  void run_finished(const RunEnd& run) override {
    if (runs_ == 1) {
      // A single run closes the report here, with the same outcomes as both `shown` and `all`;
      // session_finished then returns at once, so the closing sections are not printed twice.
      close(run.outcomes, run.outcomes, run.duration, run.interrupted_by);
      return;
    }
    if (form_ == ConsoleForm::Summary) return;
    out_ << "run " << run.run << " of " << run.runs << ": " << tally(run.outcomes);
    std::string failed;
    for (const TestOutcome& outcome : run.outcomes) {
      if (outcome.failed()) failed += (failed.empty() ? "" : ", ") + outcome.name;
    }
    if (!failed.empty()) out_ << " (" << paint(failed, Color::Red, style_.color) << ")";
    out_ << " in " << seconds_text(run.duration) << " s\n";
    out_.flush();
  }

  void session_finished(const SessionEnd& session) override {
    if (runs_ == 1) return;
    // Joined in run order, which the search for the first failure below depends on.
    std::vector<TestOutcome> all;
    for (const std::vector<TestOutcome>& run : session.runs) all.insert(all.end(), run.begin(), run.end());
    // Each test once: the first run it failed in, or else its first run.
    std::vector<TestOutcome> shown;
    if (!session.runs.empty()) shown = session.runs.front();
    for (TestOutcome& test : shown) {
      for (const TestOutcome& outcome : all) {
        // Once `test` holds a failure, later ones no longer replace it: a test that passes run 1
        // and fails runs 2 and 3 is shown as it was in run 2. Tests are matched by name, and keep
        // the order of the first run.
        if (outcome.name == test.name && outcome.failed() && !test.failed()) test = outcome;
      }
    }
    close(shown, all, session.duration, session.interrupted_by);
  }

 private:
  void note(const std::string& text) {
    err_ << text << '\n';
    err_.flush();
  }

  // The closing sections: `shown` holds each test once, `all` every outcome
  // of every run.
  void close(std::span<const TestOutcome> shown, std::span<const TestOutcome> all, std::chrono::nanoseconds total,
             const char* interrupted_by) {
    // Ends a terse row that is partly filled. After exactly 80 tests column_ is 0 and the row has
    // already been ended.
    if (column_ != 0) out_ << '\n';
    column_ = 0;
    if (form_ != ConsoleForm::Summary) {
      if (style_.show_output) write_passing_output(out_, shown);
      // Terse keeps every message byte for byte, for programs that read it.
      write_failures(out_, shown, style_.escape_messages && form_ == ConsoleForm::Pretty, style_.color);
      // find_in_section recognises the end of the failures section by this empty line followed by
      // the summary line, so it must stay directly before write_summary.
      out_ << '\n';
    }
    // Counts every run: three tests run twice give six outcomes in the tally, although the
    // sections above show each test once.
    write_summary(out_, all, total, interrupted_by, runs_, style_.color);
    if (form_ != ConsoleForm::Summary) {
      write_report_tail(out_, shown, all,
                        {.color = style_.color,
                         .program = style_.program,
                         .runs = runs_,
                         .tool_problem = tool_problem_});
    }
    out_.flush();
  }

  ConsoleForm form_;
  std::ostream& out_;
  std::ostream& err_;
  ConsoleStyle style_;
  std::size_t runs_ = 1;
  std::string tool_problem_;
  std::size_t column_ = 0;
};

// Colour codes ("\x1b[31m") in a header line are not part of it: a report
// written with --color always reads back the same.
std::string without_color(std::string_view line) {
  // Drops only sequences of ESC, '[', digits or semicolons, and 'm'. Any other escape stays in the
  // line, since the text up to the next 'm' then holds some other character.
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 2, "\x1b[") == 0) {
      std::size_t end = line.find('m', i + 2);
      if (end != std::string_view::npos &&
          line.substr(i + 2, end - i - 2).find_first_not_of("0123456789;") == std::string_view::npos) {
        // The loop's own increment then steps past the 'm'.
        i = end;
        continue;
      }
    }
    plain += line[i];
  }
  return plain;
}

// One header line at the start of `text`: the test's name and the message's
// length, and the rest of the text after the line.
struct Header {
  std::string name;
  std::size_t length;
  std::string_view rest;
};

// Returns nothing unless `text` begins with a complete, well-formed header line. Colour is
// stripped from that line alone, so the byte count still applies to the untouched text after it.
std::optional<Header> parse_header(std::string_view text) {
  std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string plain = without_color(text.substr(0, line_end));
  std::string_view line = plain;
  if (!line.starts_with(kHeaderStart) || !line.ends_with(kHeaderEnd)) return std::nullopt;
  line.remove_suffix(kHeaderEnd.size());
  // Searching from the right lets a title hold " (" itself: "---- f (x) (12 bytes) ----" gives the
  // name "f (x)" and the length 12.
  std::size_t open = line.rfind(" (");
  // In "---- (3 bytes) ----" the " (" begins at 4, inside the five-byte start; without this check
  // the subtraction for the name's length below would wrap around.
  if (open == std::string_view::npos || open < kHeaderStart.size()) return std::nullopt;
  std::string_view digits = line.substr(open + 2);
  std::size_t length = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // Rejects a missing number, one that does not fit in size_t, and one followed by other
  // characters.
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  // The name is copied because `plain` ends with this function; `rest` views the caller's text and
  // lives as long as that does.
  return Header{std::string(line.substr(kHeaderStart.size(), open - kHeaderStart.size())), length,
                text.substr(line_end + 1)};
}

enum class Walk { Found, Absent, Malformed };

// Walks a failures section from its first header to the summary line.
Walk find_in_section(std::string_view section, std::string_view test_name, std::string& message) {
  // `section` is at a block boundary on each pass, so text inside a message that looks like a
  // header or a summary is not examined. Each pass consumes at least a header line, so the walk
  // ends.
  for (;;) {
    if (section.starts_with("\n") &&
        without_color(section.substr(1, section.find('\n', 1))).starts_with(kSummaryStart)) {
      return Walk::Absent;
    }
    std::optional<Header> header = parse_header(section);
    // The body must be present in full with its closing newline. The size is compared first, which
    // keeps the index in range for a report that was cut short or a count that is too large.
    if (!header || header->rest.size() <= header->length || header->rest[header->length] != '\n') {
      return Walk::Malformed;
    }
    if (header->name == test_name) {
      message = header->rest.substr(0, header->length);
      return Walk::Found;
    }
    // Skips the body and its newline, also for the tool calls and home blocks, whose titles differ
    // from the name of their test.
    section = header->rest.substr(header->length + 1);
  }
}

}  // namespace

std::string wait_bound(const AwaitedCall& call) {
  if (call.bound) return "the suite kills it " + describe_duration(*call.bound) + " into the wait";
  return "that wait has no bound of its own (--timeout SECS ends a test that runs too long)";
}

// Truncates toward zero, so 1.9 ms becomes 1 and anything under a millisecond 0.
long long whole_milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Uses seconds only when nothing is lost: 60000 ms reads "60 s", 1500 ms stays "1500 ms".
std::string describe_duration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// Cuts at the first CR or LF, or keeps the whole message if there is none. The limit is in bytes
// and leaves out the three dots, so a result can reach 163 bytes.
std::string first_line(std::string_view message) {
  std::string_view line = message.substr(0, message.find_first_of("\r\n"));
  if (line.size() <= kFirstLineLimit) return std::string(line);
  // If a two-byte character fills bytes 159 and 160, line[160] is a continuation byte and the cut
  // moves back to 159, which drops the character whole.
  std::size_t cut = kFirstLineLimit;
  // Not inside a character: back off over UTF-8 continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "...";
}

void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total,
                   const char* interrupted_by, std::size_t runs, bool color) {
  std::string line = std::string(kSummaryStart) + tally(outcomes);
  if (runs > 1) line += " in " + std::to_string(runs) + " runs";
  const bool bad = std::any_of(outcomes.begin(), outcomes.end(),
                               [](const TestOutcome& o) { return o.failed() || lacked_the_tool(o); });
  // A failure or a test that lacked the tool outranks an interrupt, so an interrupted run with a
  // failure is red, not yellow.
  const Color tone = bad ? Color::Red : interrupted_by != nullptr ? Color::Yellow : Color::Green;
  out << paint(line, tone, color) << '\n';
  if (interrupted_by != nullptr) out << "interrupted by " << interrupted_by << ": cancelled tests have no verdict\n";
  out << "finished in " << seconds_text(total) << " s\n";
}

std::unique_ptr<Reporter> make_console_reporter(ConsoleForm form, std::ostream& out, std::ostream& err,
                                                ConsoleStyle style) {
  return std::make_unique<ConsoleReporter>(form, out, err, std::move(style));
}

// Gives the message as the report holds it, so one that was escaped when written comes back
// escaped. The result is empty when the test is not among the failures or no section can be read
// to its end.
std::optional<std::string> extract_failure_message(std::string_view report, std::string_view test_name) {
  // Output that precedes the report could hold a line "failures:"; the real
  // section is the first one that reads through to the summary.
  for (std::size_t at = 0; at < report.size(); ++at) {
    at = report.find(kFailuresLine, at);
    if (at == std::string_view::npos) break;
    // The heading counts only at the start of a line; the loop's increment moves the search on
    // from this spot.
    if (at != 0 && report[at - 1] != '\n') continue;
    std::string message;
    switch (find_in_section(report.substr(at + kFailuresLine.size()), test_name, message)) {
      case Walk::Found:
        return message;
      case Walk::Absent:
        // A section that reads through to the summary is taken as the real one, so the search
        // stops even though the test is not in it.
        return std::nullopt;
      case Walk::Malformed:
        // Leaves only the switch; the loop goes on to the next "failures:" line.
        break;
    }
  }
  return std::nullopt;
}

}  // namespace kivtest
