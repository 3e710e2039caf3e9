// The JSON kiv reads and writes: flat objects whose members it uses are
// strings and integers (perch records, session records, the host's hook
// events). The JSON library is used in json_object.cpp alone, the one file
// that pays for compiling it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kiv {

// A member as kiv sees it: a string, an integer, or something else (a
// number with a fraction, a bool, null, an array, an object).
using JsonValue = std::variant<std::monostate, std::string, std::int64_t>;

// Nesting deeper than this is refused before a tree is built: what kiv
// reads is flat (a record, a hook event a few levels deep), and a tree
// nested millions deep costs tens of times its text in memory.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Why a text is not one JSON object. A NUL byte is refused: the parser
// would take it for the end of its input and accept what follows.
enum class NotAnObject { nul_byte, not_json, other_value, too_deep };

class JsonObject {
 public:
  static std::variant<JsonObject, NotAnObject> parse(std::string_view text);

  bool has(std::string_view name) const { return members_.find(name) != members_.end(); }
  // The member's text; nothing when it is absent or not a string.
  std::optional<std::string> string(std::string_view name) const;
  // The member's value; nothing when it is absent or not an integer. An
  // integer beyond int64 reads as the largest int64.
  std::optional<std::int64_t> integer(std::string_view name) const;

 private:
  template <typename T>
  std::optional<T> member(std::string_view name) const;

  std::map<std::string, JsonValue, std::less<>> members_;
};

// One line of JSON with the members in the given order. Text that is not
// UTF-8 is replaced (U+FFFD), never refused.
std::string format_json_object(std::initializer_list<std::pair<std::string_view, JsonValue>> members);

}  // namespace kiv
