#include "utf8.h"

#include <cstddef>

namespace kivtest {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `*maximal_subpart`
// set to how many bytes form the maximal invalid subpart there (at least 1).
std::size_t valid_sequence_length(std::string_view s, std::size_t i, std::size_t* maximal_subpart) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;

  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *maximal_subpart = 1;
    return 0;
  }

  std::size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    const unsigned char b = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) break;
  }
  if (k == length) return length;
  *maximal_subpart = k;
  return 0;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t n = valid_sequence_length(bytes, i, &invalid);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append(kReplacementCharacter);
      i += invalid;
    }
  }
  return out;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  std::size_t invalid = 0;
  return valid_sequence_length(bytes, i, &invalid);
}

Utf8Prefix check_utf8_prefix(std::string_view bytes) {
  Utf8Prefix prefix;
  while (prefix.valid < bytes.size()) {
    std::size_t invalid = 0;
    const std::size_t n = valid_sequence_length(bytes, prefix.valid, &invalid);
    if (n == 0) {
      // A lead byte whose continuation bytes all fit so far, up to the end.
      const auto lead = static_cast<unsigned char>(bytes[prefix.valid]);
      const bool cut_short = lead >= 0xC2 && lead <= 0xF4 && prefix.valid + invalid == bytes.size();
      prefix.invalid = !cut_short;
      return prefix;
    }
    prefix.valid += n;
  }
  return prefix;
}

bool is_valid_utf8(std::string_view bytes) { return check_utf8_prefix(bytes).valid == bytes.size(); }

}  // namespace kivtest
