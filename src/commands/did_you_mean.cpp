#include "did_you_mean.h"

#include <algorithm>
#include <vector>

namespace kiv {

namespace {

// Edits (insertions, deletions, substitutions and swaps of neighbours) that
// turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i letters of a into the first j of b.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Swapped neighbours cost one edit, not two substitutions: "lvie" is 1 away from "live".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The word in lower case (ASCII): the names are, and "SETUP" or "Deliver"
// is as near a name as its lower-case form.
std::string lower_ascii(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string did_you_mean(std::string_view word, std::span<const std::string_view> names) {
  constexpr std::size_t kLongestWord = 64;  // longer is no typo of a name
  if (word.empty() || word.size() > kLongestWord) return {};
  const std::string lower = lower_ascii(word);
  word = lower;
  const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
  std::size_t best = allowed + 1;
  std::vector<std::string_view> closest;
  for (const std::string_view name : names) {
    std::size_t distance = edit_distance(word, name);
    if (distance > allowed && word.size() >= 3 && name.starts_with(word)) distance = allowed;
    if (distance > best) continue;
    if (distance < best) closest.clear();
    best = distance;
    if (std::find(closest.begin(), closest.end(), name) == closest.end()) closest.push_back(name);
  }
  if (closest.empty()) return {};
  std::string text = " Did you mean ";
  for (std::size_t i = 0; i < closest.size(); ++i) {
    if (i > 0) text += i + 1 == closest.size() ? " or " : ", ";
    text.append("'").append(closest[i]).append("'");
  }
  return text + "?";
}

}  // namespace kiv
