/*
 * Converts between UTF-8 and UTF-16 with two Windows API calls each way, the first to measure and
 * the second to fill, and compares two UTF-8 texts by converting both first.
 */
#include <windows.h>

#include "text-win32.h"

namespace kivtest {

std::wstring wide_from_utf8(std::string_view utf8) {
  // An empty text returns early because MultiByteToWideChar treats a length of zero as an error.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // Passing the length keeps a terminating null out of the measured size.
  std::wstring wide(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

std::string utf8_from_wide(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  std::string text(
      static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr)),
      '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
  return text;
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  const std::wstring wide_a = wide_from_utf8(a), wide_b = wide_from_utf8(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace kivtest
