/*
 * Matches string views against regular expressions; each matching call compiles its pattern
 * afresh, so a malformed pattern throws std::regex_error rather than counting as no match.
 */
#include "text_pattern.h"

#include <regex>

namespace kivtest {

bool full_match(std::string_view text, std::string_view pattern) {
  return std::regex_match(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
}

bool partial_match(std::string_view text, std::string_view pattern) {
  return std::regex_search(text.begin(), text.end(), std::regex(pattern.begin(), pattern.end()));
}

std::optional<std::vector<std::string>> full_match_groups(std::string_view text, std::string_view pattern) {
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, std::regex(pattern.begin(), pattern.end()))) {
    return std::nullopt;
  }
  std::vector<std::string> groups;
  // Copies the groups out, since `match` only holds iterators into `text`. An optional group that
  // took no part becomes an empty string: (a)?b on "b" gives {"b", ""}.
  for (const auto& group : match) groups.push_back(group.str());
  return groups;
}

std::string escape_for_pattern(std::string_view literal) {
  static constexpr std::string_view kSpecial = R"(.^$|()[]{}*+?\)";
  std::string escaped;
  for (const char c : literal) {
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace kivtest
