#include "json_object.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace kiv {

namespace {

using nlohmann::json;

JsonValue value_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Tested before is_number_integer, which is also true for unsigned numbers: 9223372036854775808
  // would turn negative there, while here it is clamped to 9223372036854775807.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    return number > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::monostate{};
}

// The deepest nesting of arrays and objects in `text`, counted without
// building anything, stopping once it passes `bound`. Brackets inside
// strings do not count. On text that is not JSON the count may be off, but
// never below the depth the parser reaches before it finds the fault.
std::size_t nesting_depth(std::string_view text, std::size_t bound) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size() && deepest <= bound; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::variant<JsonObject, NotAnObject> JsonObject::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return NotAnObject::nul_byte;
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) return NotAnObject::too_deep;
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return NotAnObject::not_json;
  if (!parsed.is_object()) return NotAnObject::other_value;
  JsonObject object;
  for (const auto& [name, value] : parsed.items()) object.members_.emplace(name, value_of(value));
  return object;
}

template <typename T>
std::optional<T> JsonObject::member(std::string_view name) const {
  const auto it = members_.find(name);
  if (it == members_.end()) return std::nullopt;
  const auto* value = std::get_if<T>(&it->second);
  return value != nullptr ? std::optional<T>(*value) : std::nullopt;
}

std::optional<std::string> JsonObject::string(std::string_view name) const { return member<std::string>(name); }

std::optional<std::int64_t> JsonObject::integer(std::string_view name) const { return member<std::int64_t>(name); }

std::string format_json_object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
  std::string text = "{";
  for (const auto& [name, value] : members) {
    // The text is longer than the opening brace once a member has been written, so the first one
    // gets no comma.
    if (text.size() > 1) text += ',';
    text += dump(json(name));
    text += ':';
    if (const auto* string = std::get_if<std::string>(&value)) {
      text += dump(json(*string));
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      text += std::to_string(*number);
    } else {
      text += "null";
    }
  }
  return text + "}";
}

}  // namespace kiv
