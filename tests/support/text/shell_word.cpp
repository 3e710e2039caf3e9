/*
 * Returns a word unchanged when it is not empty and all its characters are on a fixed plain list,
 * and otherwise wraps it in single quotes.
 */
#include "shell_word.h"

namespace kivtest {

std::string shell_word(std::string_view word) {
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=:,./@%";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos) return std::string(word);
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the quoting is closed and reopened
  // around it: it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace kivtest
