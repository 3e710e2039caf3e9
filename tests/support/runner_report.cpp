#include "runner_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "byte_escape.h"
#include "runner.h"
#include "runner_color.h"
#include "runner_interrupt.h"

namespace kivtest {
namespace {

constexpr std::string_view kFailuresLine = "failures:\n";
constexpr std::string_view kHeaderStart = "---- ";
constexpr std::string_view kHeaderEnd = " bytes) ----";
constexpr std::string_view kSummaryStart = "result: ";
constexpr std::size_t kTerseWidth = 80;

long long whole_milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// "---- <title> (<N> bytes) ----", the N bytes and a newline: a reader that
// counts bytes finds where any text ends, whatever it holds.
void write_block(std::ostream& out, std::string_view title, std::string_view text) {
  out << kHeaderStart << title << " (" << text.size() << kHeaderEnd << '\n' << text << '\n';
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

void write_failures(std::ostream& out, std::span<const TestOutcome> outcomes, bool escape_messages) {
  if (std::none_of(outcomes.begin(), outcomes.end(), has_failed)) return;
  out << '\n' << kFailuresLine;
  for (const TestOutcome& outcome : outcomes) {
    if (!outcome.failed()) continue;
    write_block(out, outcome.name, escape_messages ? escape_for_terminal(outcome.message) : outcome.message);
    write_record(out, outcome);
  }
}

// Pretty: a line per finished test. Terse: a character per finished test.
class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(std::ostream& out, bool terse, ReportDetail detail) : out_(out), terse_(terse), detail_(detail) {}

  void run_started(std::size_t test_count) override {
    if (test_count == 0) {
      out_ << "no tests selected\n";
    } else {
      out_ << "running " << test_count << (test_count == 1 ? " test\n" : " tests\n");
    }
    out_.flush();
  }

  void test_finished(const TestOutcome& outcome) override {
    if (terse_) {
      out_ << (outcome.passed ? "." : outcome.failed() ? paint("F", Color::Red, detail_.color) : paint("C", Color::Yellow, detail_.color));
      if (++column_ == kTerseWidth) {
        out_ << '\n';
        column_ = 0;
      }
    } else {
      out_ << "test " << outcome.name << " ... " << verdict_word(outcome, detail_.color) << " ("
           << whole_milliseconds(outcome.duration) << " ms)\n";
    }
    out_.flush();
  }

  void run_finished(std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total) override {
    if (column_ != 0) out_ << '\n';
    if (detail_.show_output) write_passing_output(out_, outcomes);
    // Terse keeps every message byte for byte, for programs that read it.
    write_failures(out_, outcomes, detail_.escape_messages && !terse_);
    out_ << '\n';
    write_summary(out_, outcomes, total);
    write_report_tail(out_, outcomes, detail_.color);
    out_.flush();
  }

 private:
  std::ostream& out_;
  bool terse_;
  ReportDetail detail_;
  std::size_t column_ = 0;
};

// One header line at the start of `text`: the test's name and the message's
// length, and the rest of the text after the line.
struct Header {
  std::string_view name;
  std::size_t length;
  std::string_view rest;
};

std::optional<Header> parse_header(std::string_view text) {
  std::size_t line_end = text.find('\n');
  if (!text.starts_with(kHeaderStart) || line_end == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(0, line_end);
  if (!line.ends_with(kHeaderEnd)) return std::nullopt;
  line.remove_suffix(kHeaderEnd.size());
  std::size_t open = line.rfind(" (");
  if (open == std::string_view::npos || open < kHeaderStart.size()) return std::nullopt;
  std::string_view digits = line.substr(open + 2);
  std::size_t length = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return Header{line.substr(kHeaderStart.size(), open - kHeaderStart.size()), length, text.substr(line_end + 1)};
}

enum class Walk { Found, Absent, Malformed };

// Walks a failures section from its first header to the summary line.
Walk find_in_section(std::string_view section, std::string_view test_name, std::string& message) {
  for (;;) {
    if (section.starts_with("\n") && section.substr(1).starts_with(kSummaryStart)) return Walk::Absent;
    std::optional<Header> header = parse_header(section);
    if (!header || header->rest.size() <= header->length || header->rest[header->length] != '\n') {
      return Walk::Malformed;
    }
    if (header->name == test_name) {
      message = header->rest.substr(0, header->length);
      return Walk::Found;
    }
    section = header->rest.substr(header->length + 1);
  }
}

}  // namespace

void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total) {
  auto passed = std::count_if(outcomes.begin(), outcomes.end(), has_passed);
  auto failed = std::count_if(outcomes.begin(), outcomes.end(), has_failed);
  auto stopped = std::count_if(outcomes.begin(), outcomes.end(), was_stopped);
  auto unrun = std::count_if(outcomes.begin(), outcomes.end(), never_started);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(total).count());
  out << kSummaryStart << passed << " passed, " << failed << " failed";
  if (stopped != 0) out << ", " << stopped << " cancelled";
  if (unrun != 0) out << ", " << unrun << " not run";
  out << '\n';
  if (const char* signal = interrupt_signal_name()) {
    out << "interrupted by " << signal << ": cancelled tests have no verdict\n";
  }
  out << "finished in " << seconds << " s\n";
}

std::unique_ptr<Reporter> make_reporter(ReportFormat format, std::ostream& out, std::ostream& err,
                                        ReportDetail detail) {
  switch (format) {
    case ReportFormat::Junit:
      return make_junit_reporter(out, err, detail.show_output);
    case ReportFormat::Terse:
      return std::make_unique<ConsoleReporter>(out, true, detail);
    case ReportFormat::Pretty:
      break;
  }
  return std::make_unique<ConsoleReporter>(out, false, detail);
}

std::optional<std::string> extract_failure_message(std::string_view report, std::string_view test_name) {
  // Output that precedes the report could hold a line "failures:"; the real
  // section is the first one that reads through to the summary.
  for (std::size_t at = 0; at < report.size(); ++at) {
    at = report.find(kFailuresLine, at);
    if (at == std::string_view::npos) break;
    if (at != 0 && report[at - 1] != '\n') continue;
    std::string message;
    switch (find_in_section(report.substr(at + kFailuresLine.size()), test_name, message)) {
      case Walk::Found:
        return message;
      case Walk::Absent:
        return std::nullopt;
      case Walk::Malformed:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace kivtest
