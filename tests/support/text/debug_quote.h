// Texts quoted for failure messages, so that a path with odd characters
// reads unambiguously.
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

// `bytes` in double quotes with backslash and double quote escaped by a
// backslash, \t \r \n \0 for those controls, \u{hex} for the other control
// characters (C0, DEL, C1) and \xHH for each byte that is not part of valid
// UTF-8. Every other character stands as it is.
std::string debug_quoted(std::string_view bytes);

}  // namespace kivtest
