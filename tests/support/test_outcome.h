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

}  // namespace kivtest
