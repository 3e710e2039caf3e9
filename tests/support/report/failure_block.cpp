#include "failure_block.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace kivtest {
namespace {

// Colour codes ("\x1b[31m") in a header line are not part of it: a report
// written with --color always reads back the same.
std::string without_color(std::string_view line) {
  std::string plain;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 2, "\x1b[") == 0) {
      std::size_t end = line.find('m', i + 2);
      if (end != std::string_view::npos &&
          line.substr(i + 2, end - i - 2).find_first_not_of("0123456789;") == std::string_view::npos) {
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

std::optional<Header> parse_header(std::string_view text) {
  std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string plain = without_color(text.substr(0, line_end));
  std::string_view line = plain;
  if (!line.starts_with(kHeaderStart) || !line.ends_with(kHeaderEnd)) return std::nullopt;
  line.remove_suffix(kHeaderEnd.size());
  std::size_t open = line.rfind(" (");
  if (open == std::string_view::npos || open < kHeaderStart.size()) return std::nullopt;
  std::string_view digits = line.substr(open + 2);
  std::size_t length = 0;
  auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return Header{std::string(line.substr(kHeaderStart.size(), open - kHeaderStart.size())), length,
                text.substr(line_end + 1)};
}

enum class Walk { Found, Absent, Malformed };

// Walks a failures section from its first header to the summary line.
Walk find_in_section(std::string_view section, std::string_view test_name, std::string& message) {
  for (;;) {
    if (section.starts_with("\n") &&
        without_color(section.substr(1, section.find('\n', 1))).starts_with(kSummaryStart)) {
      return Walk::Absent;
    }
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
