// The console report in its three forms: pretty, terse, and the summary
// beside a JUnit document.
#include <algorithm>

#include "color.h"
#include "failure_block.h"
#include "report_formats.h"
#include "report_tail.h"
#include "report_text.h"
#include "reporters.h"
#include "text/byte_escape.h"

namespace kivtest {
namespace {

constexpr std::size_t kTerseWidth = 80;

// "---- <title> (<N> bytes) ----", the N bytes and a newline: a reader that
// counts bytes finds where any text ends, whatever it holds. Colour, where
// asked for, is on the header line only.
void write_block(std::ostream& out, std::string_view title, std::string_view text, bool color = false) {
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

void write_failures(std::ostream& out, std::span<const TestOutcome> outcomes, bool escape_messages, bool color) {
  if (std::none_of(outcomes.begin(), outcomes.end(), has_failed)) return;
  out << '\n' << kFailuresLine;
  for (const TestOutcome& outcome : outcomes) {
    if (!outcome.failed()) continue;
    write_block(out, outcome.name, escape_messages ? escape_for_terminal(outcome.message) : outcome.message, color);
    write_record(out, outcome);
  }
}

// The console report in its three forms (see ConsoleForm). After --repeat a
// line per run, and the closing sections once, over every run.
class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(ConsoleForm form, std::ostream& out, std::ostream& err, ConsoleStyle style)
      : form_(form), out_(out), err_(err), style_(std::move(style)) {}

  void session_started(const SessionStart& start) override {
    runs_ = start.runs;
    out_ << "tool under test: " << start.tool << "\nsource tree: " << start.source_dir << '\n';
    out_.flush();
    if (start.tool_problem) {
      tool_problem_ = std::string(start.tool) + ": " + *start.tool_problem;
      err_ << "error: the tool under test cannot be run: " << tool_problem_ << "; the " << start.not_run
           << (start.not_run == 1 ? " test that needs it is" : " tests that need it are") << " not run\n";
      err_.flush();
    }
  }

  void run_started(const RunStart& run) override {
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
    if (form_ == ConsoleForm::Summary || runs_ > 1) return;
    if (form_ == ConsoleForm::Terse) {
      out_ << (outcome.passed   ? std::string(".")
               : outcome.failed() ? paint("F", Color::Red, style_.color)
                                  : paint("C", Color::Yellow, style_.color));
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
    std::vector<TestOutcome> all;
    for (const std::vector<TestOutcome>& run : session.runs) all.insert(all.end(), run.begin(), run.end());
    // Each test once: the first run it failed in, or else its first run.
    std::vector<TestOutcome> shown;
    if (!session.runs.empty()) shown = session.runs.front();
    for (TestOutcome& test : shown) {
      for (const TestOutcome& outcome : all) {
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
    if (column_ != 0) out_ << '\n';
    column_ = 0;
    if (form_ != ConsoleForm::Summary) {
      if (style_.show_output) write_passing_output(out_, shown);
      // Terse keeps every message byte for byte, for programs that read it.
      write_failures(out_, shown, style_.escape_messages && form_ == ConsoleForm::Pretty, style_.color);
      out_ << '\n';
    }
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

}  // namespace

std::unique_ptr<Reporter> make_console_reporter(ConsoleForm form, std::ostream& out, std::ostream& err,
                                                ConsoleStyle style) {
  return std::make_unique<ConsoleReporter>(form, out, err, std::move(style));
}

void add_pretty_report(const ReportSetup& setup, ReporterList& reporters) {
  ConsoleStyle style = setup.style;
  // On a terminal a status line shows what runs, waits included; it comes
  // first, so that it is off the screen before anyone else writes.
  if (setup.stdout_is_terminal) reporters.adopt(make_status_line(setup.out, setup.terminal_width));
  style.note_waits = !setup.stdout_is_terminal;
  reporters.adopt(make_console_reporter(ConsoleForm::Pretty, setup.out, setup.err, std::move(style)));
}

void add_terse_report(const ReportSetup& setup, ReporterList& reporters) {
  ConsoleStyle style = setup.style;
  style.note_waits = true;
  reporters.adopt(make_console_reporter(ConsoleForm::Terse, setup.out, setup.err, std::move(style)));
}

}  // namespace kivtest
