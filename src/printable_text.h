// Text from disk or from a command line on its way to a terminal, and the
// UTF-8 rules that ids follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Decodes the code point at the start of `text` and removes it; nothing
// (and `text` unchanged) when the bytes there are not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> take_code_point(std::string_view& text);

// C0 and C1 controls and DEL.
bool is_control(char32_t c);
// Unicode White_Space.
bool is_white_space(char32_t c);

// `text` with every control character and every byte that is not part of
// well-formed UTF-8 shown as \xNN, so nothing read from disk or given as an
// argument can steer a terminal.
std::string printable(std::string_view text);

}  // namespace kiv
