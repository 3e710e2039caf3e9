// Lossy UTF-8 decoding of captured child output.
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

// Returns `bytes` as valid UTF-8: every maximal invalid subsequence (in the
// sense of the Unicode standard's "substitution of maximal subparts") becomes
// one U+FFFD. Valid input comes back unchanged.
std::string decode_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace kivtest
