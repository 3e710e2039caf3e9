/*
 * Decodes UTF-8 one code point at a time and uses that to make text fit for a terminal. The
 * escaper lets the decoder consume a copy of its view, and the distance the copy moved tells which
 * bytes made up the character.
 */
#include "printable_text.h"

namespace kiv {

std::optional<char32_t> take_code_point(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  // The least value that needs this many bytes. C0 AF decodes to 0x2f, below 0x80, so it is
  // refused as overlong.
  char32_t smallest = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2, value = lead & 0x1f, smallest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, value = lead & 0x0f, smallest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte & 0x3f);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  text.remove_prefix(length);
  return value;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [](std::string& out, unsigned char byte) {
    out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xf]);
  };
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    std::string_view rest = text;
    const auto c = take_code_point(rest);
    if (!c) {
      // Only one byte is given up, so decoding resumes at the next one and a valid character after
      // a stray byte survives.
      escape(shown, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = text.substr(0, text.size() - rest.size());
    if (is_control(*c)) {
      // Escapes the encoded bytes, not the code point: U+0085 comes out as \xc2\x85.
      for (const char byte : bytes) escape(shown, static_cast<unsigned char>(byte));
    } else {
      shown.append(bytes);
    }
    text = rest;
  }
  return shown;
}

}  // namespace kiv
