// A test of the suite as the runner takes it: a name and a function that
// passes by returning and fails by throwing (a TestFailure, failure.h,
// carries its message whole; any other exception's what() stands for one).
#pragma once

#include <string_view>

namespace kivtest {

using TestFn = void (*)();

// Whether a test runs the tool under test. When the tool cannot be run,
// the runner says so once and runs only the tests that need nothing.
enum class Needs { Tool, Nothing };

struct TestCase {
  std::string_view name;
  TestFn fn;
  Needs needs = Needs::Tool;
};

}  // namespace kivtest
