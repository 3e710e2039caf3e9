// JUnit XML for CI. Messages may hold anything a tool printed, so every text
// is made valid UTF-8 first and characters XML 1.0 cannot carry become U+FFFD.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <cstdio>
#include <string>
#include <vector>

#include "report_formats.h"
#include "reporters.h"
#include "xml_text.h"

namespace kivtest {
namespace {

constexpr std::string_view kSuiteName = "native_kiv";

std::string seconds(std::chrono::nanoseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(duration).count());
  return text;
}

// The tool calls and, for a failure, the home: what system-err carries.
std::string record_of(const TestOutcome& outcome) {
  std::string text;
  if (!outcome.transcript.empty()) text += "tool calls:\n" + outcome.transcript;
  if (!outcome.home.empty()) text += "home:\n" + outcome.home;
  return text;
}

std::string skip_reason(const TestOutcome& outcome, const char* interrupted_by) {
  const std::string cause =
      interrupted_by ? std::string("interrupted by ") + interrupted_by : std::string("interrupted");
  return (outcome.cancelled == Cancelled::BeforeStart ? "not run: " : "cancelled: ") + cause;
}

std::string counts(std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total) {
  const auto failed = std::count_if(outcomes.begin(), outcomes.end(), has_failed);
  const auto errors = std::count_if(outcomes.begin(), outcomes.end(), lacked_the_tool);
  const auto skipped = static_cast<std::ptrdiff_t>(std::count_if(outcomes.begin(), outcomes.end(), has_no_verdict)) - errors;
  return "tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" + std::to_string(failed) + "\" errors=\"" +
         std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(total) + "\"";
}

// What a JUnit document says of a session beyond its outcomes.
struct JunitContext {
  const char* interrupted_by = nullptr;
  std::string tool_problem;  // "<tool>: <why>"
  bool show_output = false;
};

void write_testsuite(std::ostream& out, std::string_view name, std::span<const TestOutcome> outcomes,
                     std::chrono::nanoseconds total, const JunitContext& context) {
  out << "  <testsuite name=\"" << name << "\" " << counts(outcomes, total) << ">\n";
  for (const TestOutcome& outcome : outcomes) {
    out << "    <testcase name=\"" << xml_escape(outcome.name) << "\" classname=\"" << name << "\" time=\""
        << seconds(outcome.duration) << "\"";
    const std::string record = outcome.passed && !context.show_output ? std::string() : record_of(outcome);
    if (outcome.passed && record.empty()) {
      out << "/>\n";
      continue;
    }
    out << ">\n";
    if (lacked_the_tool(outcome)) {
      out << "      <error message=\""
          << xml_escape("not run: the tool under test cannot be run: " + context.tool_problem) << "\"/>\n";
    } else if (outcome.cancelled != Cancelled::No) {
      out << "      <skipped message=\"" << xml_escape(skip_reason(outcome, context.interrupted_by)) << "\"/>\n";
    } else if (!outcome.passed) {
      // The whole message in the attribute, line breaks and all.
      out << "      <failure message=\"" << xml_escape(outcome.message) << "\">"
          << xml_escape(outcome.message, XmlPlace::Text) << "</failure>\n";
    }
    if (!record.empty()) out << "      <system-err>" << xml_escape(record, XmlPlace::Text) << "</system-err>\n";
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n";
}

// The document of a session: a testsuite per run.
void write_junit(std::ostream& out, const SessionEnd& session, const JunitContext& context) {
  std::vector<TestOutcome> all;
  for (const std::vector<TestOutcome>& run : session.runs) all.insert(all.end(), run.begin(), run.end());
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites " << counts(all, session.duration) << ">\n";
  for (std::size_t i = 0; i < session.runs.size(); ++i) {
    // After --repeat a dashboard that keys test cases on class and name
    // keeps each run's apart.
    const std::string name =
        session.runs.size() == 1 ? std::string(kSuiteName) : std::string(kSuiteName) + ".run" + std::to_string(i + 1);
    const std::chrono::nanoseconds duration =
        i < session.run_durations.size() ? session.run_durations[i] : session.duration;
    write_testsuite(out, name, session.runs[i], duration, context);
  }
  out << "</testsuites>\n";
}

// The document on a stream of the caller's (standard output).
class JunitReporter : public Reporter {
 public:
  JunitReporter(std::ostream& out, bool show_output) : out_(out) { context_.show_output = show_output; }

  void session_started(const SessionStart& start) override {
    if (start.tool_problem) context_.tool_problem = std::string(start.tool) + ": " + *start.tool_problem;
  }

  void session_finished(const SessionEnd& session) override {
    context_.interrupted_by = session.interrupted_by;
    write_junit(out_, session, context_);
    out_.flush();
  }

 private:
  std::ostream& out_;
  JunitContext context_;
};

// The document in a file, through a temporary file beside it (on the same
// file system, so that the rename is whole), created before the first test.
class JunitFileWriter : public JunitFileReporter {
 public:
  JunitFileWriter(std::string path, std::string partial, bool show_output)
      : path_(std::move(path)), partial_(std::move(partial)), file_(partial_, std::ios::binary | std::ios::trunc),
        document_(file_, show_output) {}

  ~JunitFileWriter() override {
    if (done_) return;
    file_.close();
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
  }

  bool opened() const { return file_.is_open(); }

  void session_started(const SessionStart& start) override { document_.session_started(start); }

  void session_finished(const SessionEnd& session) override {
    done_ = true;
    errno = 0;
    document_.session_finished(session);
    file_.close();
    if (!file_) {
      const std::string reason = std::generic_category().message(errno);
      std::error_code ignored;
      std::filesystem::remove(partial_, ignored);
      error_ = "cannot write " + partial_ + ": " + reason;
      return;
    }
    std::error_code error;
    std::filesystem::rename(partial_, path_, error);
    if (!error) return;
    std::error_code ignored;
    std::filesystem::remove(partial_, ignored);
    error_ = "cannot rename " + partial_ + " to " + path_ + ": " + error.message();
  }

  std::optional<std::string> error() const override { return error_; }

 private:
  std::string path_;
  std::string partial_;
  std::ofstream file_;
  JunitReporter document_;
  bool done_ = false;
  std::optional<std::string> error_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, bool show_output) {
  return std::make_unique<JunitReporter>(out, show_output);
}

std::unique_ptr<JunitFileReporter> JunitFileReporter::open(const std::string& path, bool show_output,
                                                           std::string& error) {
  // A folder cannot become the report: the rename at the end would fail
  // after the whole run. Said now, with what to give instead.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored) || std::filesystem::path(path).filename().empty()) {
    std::filesystem::path example = std::filesystem::path(path) / "native_kiv.xml";
    error = path + " names a folder, not a file; give the report's file, such as " + example.lexically_normal().string();
    return nullptr;
  }
  const std::string partial = path + ".partial";
  errno = 0;
  auto writer = std::make_unique<JunitFileWriter>(path, partial, show_output);
  if (writer->opened()) return writer;
  error = "cannot create " + partial + ": " + std::generic_category().message(errno);
  return nullptr;
}

void add_junit_report(const ReportSetup& setup, ReporterList& reporters) {
  ConsoleStyle style = setup.style;
  style.note_waits = true;
  // The document takes standard output; the summary goes to standard error.
  reporters.adopt(make_console_reporter(ConsoleForm::Summary, setup.err, setup.err, std::move(style)));
  reporters.adopt(make_junit_reporter(setup.out, setup.style.show_output));
}

}  // namespace kivtest
