// How the report shows a failure: after a line "failures:", each failed test
// as a header line "---- <name> (<N> bytes) ----", then exactly the N bytes
// of its message, then a newline. The byte count makes the message
// recoverable whatever it contains (blank lines, lines that look like
// headers, no final newline); extract_failure_message reads it back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivtest {

inline constexpr std::string_view kFailuresLine = "failures:\n";
inline constexpr std::string_view kHeaderStart = "---- ";
inline constexpr std::string_view kHeaderEnd = " bytes) ----";
inline constexpr std::string_view kSummaryStart = "result: ";

// Recovers a failure message, byte for byte, from a pretty or terse report.
// Returns nullopt when the report shows no failure for `test_name`.
std::optional<std::string> extract_failure_message(std::string_view report, std::string_view test_name);

}  // namespace kivtest
