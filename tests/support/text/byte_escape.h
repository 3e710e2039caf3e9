// Bytes a tool printed, made safe to show: nothing in them can move a
// terminal's cursor, clear its screen or hide what follows.
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

// Printable UTF-8 stays as it is. A backslash becomes "\\"; line feed,
// carriage return and tab become "\n", "\r" and "\t"; every other control
// character (C0, DEL, C1) and every byte of an invalid UTF-8 sequence
// becomes "\xNN". The result is one line and names every byte unambiguously.
std::string escape_bytes(std::string_view bytes);

// For a person at a terminal: the same, except that line feeds and tabs stay
// and a backslash is left alone.
std::string escape_for_terminal(std::string_view bytes);

}  // namespace kivtest
