#pragma once
// Regular expressions (ECMAScript) for the project's own tests, compiled in
// one file: each test file that instantiated std::regex itself took some
// 4 s longer to build, in each of the project's builds.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivtest {

// `text` as a whole matches `pattern`.
bool full_match(std::string_view text, std::string_view pattern);

// Some part of `text` matches `pattern`.
bool partial_match(std::string_view text, std::string_view pattern);

// The groups of a match of the whole `text` (the text itself first), or
// nothing when it does not match.
std::optional<std::vector<std::string>> full_match_groups(std::string_view text, std::string_view pattern);

// `literal` with each character that is special in a pattern escaped, so
// that the pattern matches exactly `literal`.
std::string escape_for_pattern(std::string_view literal);

}  // namespace kivtest
