// Colour for the console report: the verdict words, the failure headers,
// the result line and the failed tests' names, never a failure message, so
// that messages stay byte for byte.
#pragma once

#include <string>
#include <string_view>

#include "case/outcome.h"

namespace kivtest {

enum class Color { Green, Red, Yellow };

inline std::string paint(std::string_view text, Color color, bool enabled) {
  if (!enabled) return std::string(text);
  constexpr std::string_view kCodes[] = {"\x1b[32m", "\x1b[31m", "\x1b[33m"};
  return std::string(kCodes[static_cast<int>(color)]) + std::string(text) + "\x1b[0m";
}

// "ok", "FAILED" or "cancelled", coloured when `enabled`.
inline std::string verdict_word(const TestOutcome& outcome, bool enabled) {
  if (outcome.passed) return paint("ok", Color::Green, enabled);
  if (outcome.cancelled != Cancelled::No) return paint("cancelled", Color::Yellow, enabled);
  return paint("FAILED", Color::Red, enabled);
}

}  // namespace kivtest
