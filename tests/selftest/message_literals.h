// Finds the fixed failure messages in the suite's source: the string literals
// that its checks, fixture steps and stops receive as their message.
//
// The reading is deliberately shallow, token by token, and knows the
// suite's own conventions:
//   - a call of a check (check_eq, check_exit_code, check_contains, ..., fail, expect_run,
//     check_not_killed,
//     expect_spawn, collect_background, require_text, ...) has its message at a
//     known argument position;
//   - that argument is a literal, a format(...) call whose first argument is
//     the pattern, a literal followed by "+ ..." (the rest varies), or a brace
//     list whose literal elements are messages (a struct of messages);
//   - a declaration or designated initializer named `message`, `*_message`
//     or `*_failure` holds a message;
//   - KIV_ASSERT(cond) stops with "assertion failed: " and the condition;
//   - a std::system_error that escapes a test shows its what_arg first.
// A message's varying parts are "{}", as in the suite's own format patterns.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kivtest::selftest {

struct Token {
  enum Kind { Identifier, Literal, Punct } kind;
  std::string text;   // a literal's value; the spelling of anything else
  std::size_t offset;  // where the token begins in the source
};

// Splits C++ source into identifiers, string literals (with their value) and
// single punctuation characters; drops comments, character literals, numbers
// and whitespace. Adjacent literals are joined, as the compiler joins them.
inline std::vector<Token> tokenize(std::string_view src) {
  std::vector<Token> tokens;
  const auto add_literal = [&tokens](std::string value, std::size_t offset) {
    if (!tokens.empty() && tokens.back().kind == Token::Literal) {
      tokens.back().text += value;
    } else {
      tokens.push_back({Token::Literal, std::move(value), offset});
    }
  };
  std::size_t i = 0;
  while (i < src.size()) {
    const char c = src[i];
    if (src.substr(i, 2) == "//") {
      i = src.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (src.substr(i, 2) == "/*") {
      i = src.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      i += 2;
    } else if (src.substr(i, 2) == "R\"") {
      const std::size_t open = src.find('(', i + 2);
      if (open == std::string_view::npos) break;
      const std::string close = ")" + std::string(src.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = src.find(close, open + 1);
      if (end == std::string_view::npos) break;
      add_literal(std::string(src.substr(open + 1, end - open - 1)), i);
      i = end + close.size();
    } else if (c == '"' || c == '\'') {
      std::string value;
      const std::size_t start = i;
      for (++i; i < src.size() && src[i] != c; ++i) {
        if (src[i] != '\\' || i + 1 >= src.size()) {
          value += src[i];
          continue;
        }
        const char e = src[++i];
        if (e == 'n') {
          value += '\n';
        } else if (e == 't') {
          value += '\t';
        } else if (e == 'r') {
          value += '\r';
        } else if (e == 'x') {
          std::size_t digits = 0;
          while (digits < 2 && i + 1 + digits < src.size() && std::isxdigit(static_cast<unsigned char>(src[i + 1 + digits]))) {
            ++digits;
          }
          value += static_cast<char>(std::stoi(std::string(src.substr(i + 1, digits)), nullptr, 16));
          i += digits;
        } else {
          value += e;
        }
      }
      ++i;
      if (c == '"') add_literal(std::move(value), start);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const std::size_t start = i;
      while (i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_')) ++i;
      tokens.push_back({Token::Identifier, std::string(src.substr(start, i - start)), start});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < src.size() && (std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '\'')) ++i;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) tokens.push_back({Token::Punct, std::string(1, c), i});
      ++i;
    }
  }
  return tokens;
}

namespace message_literals_detail {

using Tokens = std::vector<Token>;
struct Span {
  std::size_t begin, end;  // [begin, end) into the tokens
};

inline bool is_punct(const Token& t, char c) { return t.kind == Token::Punct && t.text[0] == c; }

// The index just past the bracket that closes the one at `open`.
inline std::size_t skip_group(const Tokens& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].kind != Token::Punct) continue;
    const char c = tokens[i].text[0];
    if (c == '(' || c == '{' || c == '[') ++depth;
    if ((c == ')' || c == '}' || c == ']') && --depth == 0) return i + 1;
  }
  return tokens.size();
}

// The top-level comma-separated parts inside the bracket at `open`.
inline std::vector<Span> split_group(const Tokens& tokens, std::size_t open) {
  const std::size_t close = skip_group(tokens, open) - 1;
  std::vector<Span> parts;
  std::size_t start = open + 1;
  for (std::size_t i = open + 1; i < close;) {
    if (tokens[i].kind == Token::Punct && (tokens[i].text[0] == '(' || tokens[i].text[0] == '{' || tokens[i].text[0] == '[')) {
      i = skip_group(tokens, i);
    } else if (is_punct(tokens[i], ',')) {
      parts.push_back({start, i});
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < close) parts.push_back({start, close});
  return parts;
}

inline void read_message(const Tokens& tokens, Span arg, std::vector<std::string>& out);

// A brace list of messages: its literal and format(...) elements.
inline void read_message_list(const Tokens& tokens, std::size_t open, std::vector<std::string>& out) {
  for (const Span element : split_group(tokens, open)) read_message(tokens, element, out);
}

inline void read_message(const Tokens& tokens, Span arg, std::vector<std::string>& out) {
  if (arg.begin >= arg.end) return;
  const Token& first = tokens[arg.begin];
  if (first.kind == Token::Literal) {
    const bool continued = arg.begin + 1 < arg.end && is_punct(tokens[arg.begin + 1], '+');
    out.push_back(continued ? first.text + "{}" : first.text);
  } else if (first.kind == Token::Identifier && first.text == "format" && arg.begin + 1 < arg.end &&
             is_punct(tokens[arg.begin + 1], '(')) {
    const std::vector<Span> args = split_group(tokens, arg.begin + 1);
    if (!args.empty()) read_message(tokens, args.front(), out);
  } else if (is_punct(first, '{')) {
    read_message_list(tokens, arg.begin, out);
  }
}

inline bool names_a_message(std::string_view name) {
  return name == "message" || name.ends_with("_message") || name.ends_with("_failure");
}

// The source text of a macro argument as the preprocessor's # spells it:
// tokens rejoined with single spaces only where the source had some.
inline std::string stringize(std::string_view src) {
  std::string text;
  bool space = false;
  for (const char c : src) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !text.empty();
      continue;
    }
    if (space) text += ' ';
    space = false;
    text += c;
  }
  return text;
}

}  // namespace message_literals_detail

// The message argument's position for each call that takes one.
inline const std::map<std::string, std::size_t, std::less<>>& message_positions() {
  static const std::map<std::string, std::size_t, std::less<>> positions = {
      {"check_eq", 2},       {"check_exit_code", 2}, {"check_success", 1},          {"check_contains", 2}, {"check_not_contains", 2},
      {"check_empty", 1},    {"check_contains_either", 3},  {"fail", 0},           {"expect_run", 1},
      {"expect_spawn", 1},   {"collect_background", 1},         {"require_text", 2},   {"forbid_text", 2},
      {"read_text_file", 1}, {"expect_resolution_error", 1}, {"deliver_to_fresh_perch", 0},
      // The name of a command under test, before " crashed: killed by signal ...".
      {"check_not_killed", 1},
      // An error that escapes a test shows as its what(): "<what_arg>: <error>".
      {"system_error", 2},
  };
  return positions;
}

// Every fixed message in `src`, in order of appearance, repeats included.
inline std::vector<std::string> extract_message_literals(std::string_view src) {
  using namespace message_literals_detail;
  std::vector<std::string> messages;
  const Tokens tokens = tokenize(src);
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != Token::Identifier) continue;
    const Token& next = tokens[i + 1];
    if (is_punct(next, '=') && i + 2 < tokens.size() && !is_punct(tokens[i + 2], '=') && names_a_message(t.text)) {
      read_message(tokens, {i + 2, tokens.size()}, messages);
      continue;
    }
    if (!is_punct(next, '(')) continue;
    if (t.text == "KIV_ASSERT") {
      // The message holds the condition's source text, as # spells it.
      const std::size_t close = skip_group(tokens, i + 1) - 1;
      if (close >= tokens.size()) continue;
      const std::size_t from = tokens[i + 1].offset + 1;
      messages.push_back("assertion failed: " + stringize(src.substr(from, tokens[close].offset - from)));
      continue;
    }
    const auto position = message_positions().find(t.text);
    if (position == message_positions().end()) continue;
    const std::vector<Span> args = split_group(tokens, i + 1);
    if (position->second < args.size()) read_message(tokens, args[position->second], messages);
  }
  return messages;
}

}  // namespace kivtest::selftest
