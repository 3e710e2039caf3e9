// A test of the suite as the runner takes it: a name and a function that
// passes by returning and fails by throwing (a TestFailure, failure.h,
// carries its message whole; any other exception's what() stands for one).
#pragma once

#include <cstddef>
#include <span>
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

// A row of a test table named after its function, so that the name is
// typed once: KIVTEST_CASE(native_setup), or
// KIVTEST_CASE(skill_files_..., Needs::Nothing).
#define KIVTEST_CASE(fn, ...) ::kivtest::TestCase{#fn, fn __VA_OPT__(, ) __VA_ARGS__}

// Whether the names stand in strictly ascending byte order, as the runner
// takes them; a table checks it when it is compiled (static_assert).
constexpr bool in_byte_order(std::span<const TestCase> tests) {
  for (std::size_t i = 1; i < tests.size(); ++i) {
    if (!(tests[i - 1].name < tests[i].name)) return false;
  }
  return true;
}

}  // namespace kivtest
