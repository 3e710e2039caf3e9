// UTF-8 and the UTF-16 of the Windows API (text-win32.cpp).
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

std::wstring wide_from_utf8(std::string_view utf8);
std::string utf8_from_wide(std::wstring_view utf16);

// Compares as Windows compares environment variable names: ignoring case.
bool same_text_ignoring_case(std::string_view a, std::string_view b);

}  // namespace kivtest
