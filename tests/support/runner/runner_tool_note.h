// How the suite comes by the tool it tests: fixed when the suite is built,
// never read from the environment. For --help, and for a KIV_BIN set in the
// environment, which a user may expect to take effect.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivtest {

// The help's closing section: the tool under test and how to test another.
std::string tool_under_test_help(std::string_view tool);

// A note for a KIV_BIN in the environment (`environment_value`, null when
// unset) that names another file than `tool`: the suite does not use it,
// and how to change the tool under test. Nullopt otherwise.
std::optional<std::string> environment_tool_note(std::string_view tool, const char* environment_value);

// Why `tool` cannot be run, if it cannot: told once at the start, so that
// the many failures that follow are not the first sign of it.
std::optional<std::string> tool_problem(const std::string& tool);

}  // namespace kivtest
