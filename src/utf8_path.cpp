/*
 * Goes through std::u8string, because std::filesystem::path takes char8_t text as UTF-8 whatever
 * the system's narrow encoding.
 */
#include "utf8_path.h"

#include <string>

namespace kiv {

std::filesystem::path path_from_utf8(std::string_view text) { return std::u8string(text.begin(), text.end()); }

std::filesystem::path path_below(const std::filesystem::path& dir, std::string_view name) {
  return dir / path_from_utf8(name);
}

}  // namespace kiv
