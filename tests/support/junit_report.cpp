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

#include "runner_interrupt.h"
#include "runner_report.h"
#include "utf8.h"

namespace kivtest {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kSuiteName = "native_kiv";

// Decides only how tab and line feed are written; every other character is escaped alike in both
// places.
enum class XmlPlace { Text, Attribute };

// Works byte by byte on text already made valid UTF-8, so the bytes of a multibyte character pass
// through unchanged. The default place is the stricter one, whose output is also valid as element
// text. "a<b" and a line feed become "a&lt;b&#10;" in an attribute; as text, the line feed stays
// as it is.
std::string xml_escape(std::string_view raw, XmlPlace place = XmlPlace::Attribute) {
  const std::string text = decode_lossy(raw);
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      // Parsers turn CR into LF, and tab and LF into spaces in attributes.
      case '\t': escaped += place == XmlPlace::Text ? "\t" : "&#9;"; break;
      case '\n': escaped += place == XmlPlace::Text ? "\n" : "&#10;"; break;
      case '\r': escaped += "&#13;"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would count
        // as control characters and every non-ASCII letter would be replaced.
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += kReplacement;
        } else if (text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
          escaped += kReplacement;  // U+FFFE and U+FFFF are not XML characters
          // With the loop's own increment this passes all three bytes of the character.
          i += 2;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

// Three decimals, rounded: 1234567890 ns gives "1.235".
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

// The signal name may be null, and then the cause is just "interrupted". The first word tells a
// test that never started from one stopped midway.
std::string skip_reason(const TestOutcome& outcome) {
  const char* signal = interrupt_signal_name();
  const std::string cause = signal ? std::string("interrupted by ") + signal : std::string("interrupted");
  return (outcome.cancelled == Cancelled::BeforeStart ? "not run: " : "cancelled: ") + cause;
}

// Writes nothing until the run ends, because the opening tags carry the totals. It holds
// references to both streams, so they must outlive the reporter. The XML and the readable summary
// go to separate streams, which keeps the XML parseable.
class JunitReporter : public Reporter {
 public:
  JunitReporter(std::ostream& out, std::ostream& err, bool show_output)
      : out_(out), err_(err), show_output_(show_output) {}

  void run_started(std::size_t) override {}
  void test_finished(const TestOutcome&) override {}

  void run_finished(std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total) override {
    write_junit(out_, outcomes, total, show_output_);
    out_.flush();
    write_summary(err_, outcomes, total);
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool show_output_;
};

}  // namespace

// The same counts go on the outer element and on its single suite. A test case is a self-closing
// tag when it passed and has nothing to show; otherwise it holds a skipped or failure element, if
// one applies, followed by system-err.
void write_junit(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total,
                 bool show_output) {
  const auto failed = std::count_if(outcomes.begin(), outcomes.end(), has_failed);
  const auto skipped = std::count_if(outcomes.begin(), outcomes.end(), has_no_verdict);
  const std::string counts = "tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" + std::to_string(failed) +
                             "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + seconds(total) + "\"";
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<testsuites " << counts << ">\n"
      << "  <testsuite name=\"" << kSuiteName << "\" " << counts << ">\n";
  for (const TestOutcome& outcome : outcomes) {
    out << "    <testcase name=\"" << xml_escape(outcome.name) << "\" classname=\"" << kSuiteName << "\" time=\""
        << seconds(outcome.duration) << "\"";
    // A passed test's record is kept only on request, while a failed or cancelled test always
    // brings its own.
    const std::string record = outcome.passed && !show_output ? std::string() : record_of(outcome);
    if (outcome.passed && record.empty()) {
      out << "/>\n";
      continue;
    }
    out << ">\n";
    // Tested before the failure branch, so a cancelled test that did not pass is reported as
    // skipped and not as failed.
    if (outcome.cancelled != Cancelled::No) {
      out << "      <skipped message=\"" << xml_escape(skip_reason(outcome)) << "\"/>\n";
    } else if (!outcome.passed) {
      // The whole message in the attribute, line breaks and all.
      out << "      <failure message=\"" << xml_escape(outcome.message) << "\">"
          << xml_escape(outcome.message, XmlPlace::Text) << "</failure>\n";
    }
    if (!record.empty()) out << "      <system-err>" << xml_escape(record, XmlPlace::Text) << "</system-err>\n";
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
}

// Writes the whole report under a temporary name and renames it at the end, so a failed write
// leaves an earlier report at the path untouched. Returns nothing on success and the reason
// otherwise.
std::optional<std::string> write_junit_file(const std::string& path, std::span<const TestOutcome> outcomes,
                                            std::chrono::nanoseconds total, bool show_output) {
  // Beside the target, so that the rename stays on one file system.
  const std::string partial = path + ".partial";
  {
    // Binary mode keeps line feeds from becoming CR LF on Windows; truncation drops what an
    // interrupted run left behind.
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) return "cannot create " + partial + ": " + std::generic_category().message(errno);
    write_junit(file, outcomes, total, show_output);
    // Closing writes out what is still buffered, so a full disk may show only here. The stream
    // keeps any earlier failure too, and one check afterwards covers both.
    file.close();
    if (!file) {
      // Taken before the removal below, which may change errno.
      const std::string reason = std::generic_category().message(errno);
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      return "cannot write " + partial + ": " + reason;
    }
  }
  std::error_code error;
  // The file is closed by now, which Windows needs for a rename. An existing target is replaced.
  std::filesystem::rename(partial, path, error);
  if (!error) return std::nullopt;
  std::error_code ignored;
  std::filesystem::remove(partial, ignored);
  return "cannot rename " + partial + " to " + path + ": " + error.message();
}

std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::ostream& err, bool show_output) {
  return std::make_unique<JunitReporter>(out, err, show_output);
}

}  // namespace kivtest
