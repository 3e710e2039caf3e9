// What running one test came to.
#pragma once

#include <chrono>
#include <string>

namespace kivtest {

struct TestOutcome {
  std::string name;
  bool passed = false;
  std::string message;  // the failure message; empty when passed
  std::chrono::nanoseconds duration{};
};

// A predicate for the standard algorithms (libc++ 14 has no std::ranges::all_of).
inline bool has_passed(const TestOutcome& outcome) { return outcome.passed; }

}  // namespace kivtest
