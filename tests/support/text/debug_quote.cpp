/*
 * Consumes the input from the front, one valid UTF-8 sequence or one invalid byte at a time, and
 * appends its quoted form. Only sequences of one or two bytes are decoded to a code point, since
 * that is enough to recognise quotes, backslashes and control characters.
 */
#include "debug_quote.h"

#include <cstdio>

#include "utf8.h"

namespace kivtest {
namespace {

// The length of the valid UTF-8 sequence starting `rest`, or 0 when its first
// byte starts none.
std::size_t valid_sequence_length(std::string_view rest) {
  // `rest` must not be empty.
  const auto lead = static_cast<unsigned char>(rest[0]);
  // The lead byte only suggests a length. A stray continuation byte such as 0x85 gets 2 and 0xFF
  // gets 4, and the validity check below then rejects both.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (rest.size() < length || !is_valid_utf8(rest.substr(0, length))) return 0;
  return length;
}

std::string hex_escape(const char* pattern, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

}  // namespace

std::string debug_quoted(std::string_view bytes) {
  std::string out = "\"";
  while (!bytes.empty()) {
    const std::size_t length = valid_sequence_length(bytes);
    if (length == 0) {
      out += hex_escape("\\x%02X", static_cast<unsigned char>(bytes[0]));
      // Drops just the one byte, so a valid character right after it is still recognised.
      bytes.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = bytes.substr(0, length);
    bytes.remove_prefix(length);
    if (length > 2) {
      out += sequence;
      continue;
    }
    // One or two bytes: U+0000 to U+07FF, where the control characters lie.
    const auto b0 = static_cast<unsigned char>(sequence[0]);
    const unsigned code = length == 1 ? b0 : ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(sequence[1]) & 0x3Fu);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
          out += hex_escape("\\u{%x}", code);
        } else {
          out += sequence;
        }
    }
  }
  return out + "\"";
}

}  // namespace kivtest
