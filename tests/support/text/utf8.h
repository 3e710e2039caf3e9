// Lossy UTF-8 decoding of captured child output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivtest {

// U+FFFD REPLACEMENT CHARACTER, encoded.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Returns `bytes` as valid UTF-8: every maximal invalid subsequence (in the
// sense of the Unicode standard's "substitution of maximal subparts") becomes
// one U+FFFD. Valid input comes back unchanged.
std::string decode_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at `bytes[i]`, or 0
// when none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// How far `bytes`, the first part of a longer text, is known to be valid
// UTF-8: `valid` leading bytes are, whatever follows. The scan ends at an
// invalid sequence (`invalid`), or at a character that the end of `bytes`
// cuts short, which the bytes that follow may still complete.
struct Utf8Prefix {
  std::size_t valid = 0;
  bool invalid = false;
};
Utf8Prefix check_utf8_prefix(std::string_view bytes);

}  // namespace kivtest
