// JUnit XML for CI. Messages may hold anything a tool printed, so every text
// is made valid UTF-8 first and characters XML 1.0 cannot carry become U+FFFD.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runner_report.h"
#include "utf8.h"

namespace kivtest {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kSuiteName = "native_kiv";

enum class XmlPlace { Text, Attribute };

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
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += kReplacement;
        } else if (text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
          escaped += kReplacement;  // U+FFFE and U+FFFF are not XML characters
          i += 2;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string seconds(std::chrono::nanoseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(duration).count());
  return text;
}

std::string_view first_line(std::string_view message) { return message.substr(0, message.find('\n')); }

class JunitReporter : public Reporter {
 public:
  JunitReporter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void run_started(std::size_t) override {}
  void test_finished(const TestOutcome&) override {}

  void run_finished(std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total) override {
    const auto failed = std::count_if(outcomes.begin(), outcomes.end(), [](const TestOutcome& o) { return !o.passed; });
    const std::string counts = "tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" +
                               std::to_string(failed) + "\" errors=\"0\" time=\"" + seconds(total) + "\"";
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<testsuites " << counts << ">\n"
         << "  <testsuite name=\"" << kSuiteName << "\" " << counts << " skipped=\"0\">\n";
    for (const TestOutcome& outcome : outcomes) {
      out_ << "    <testcase name=\"" << xml_escape(outcome.name) << "\" classname=\"" << kSuiteName
           << "\" time=\"" << seconds(outcome.duration) << "\"";
      if (outcome.passed) {
        out_ << "/>\n";
        continue;
      }
      out_ << ">\n      <failure message=\"" << xml_escape(first_line(outcome.message)) << "\">"
           << xml_escape(outcome.message, XmlPlace::Text) << "</failure>\n    </testcase>\n";
    }
    out_ << "  </testsuite>\n</testsuites>\n";
    out_.flush();
    write_summary(err_, outcomes, total);
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(std::ostream& out, std::ostream& err) {
  return std::make_unique<JunitReporter>(out, err);
}

}  // namespace kivtest
