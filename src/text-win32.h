// UTF-8 (the tool's strings) to and from UTF-16 (the Windows API's), and
// the text of a Windows error code. Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);
std::string win32_error_text(unsigned long code);

}  // namespace kiv
