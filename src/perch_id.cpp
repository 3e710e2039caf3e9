#include "perch_id.h"

#include "tool_error.h"

namespace kiv {

std::optional<std::string> id_problem(std::string_view id) {
  if (id.empty()) return "it is empty";
  if (id == "." || id == "..") return "it is a relative directory name";
  if (id.size() > kMaxIdLength)
    return "it is longer than " + std::to_string(kMaxIdLength) + " bytes";
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return "it contains a path separator";
    if (byte < 0x20 || byte == 0x7f) return "it contains a control character";
  }
  return std::nullopt;
}

namespace {

// Shows an id inside an error message without letting control characters
// reach the terminal.
std::string printable(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : id.substr(0, kMaxIdLength)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  if (id.size() > kMaxIdLength) shown += "...";
  return shown;
}

}  // namespace

std::string require_valid_id(std::string_view id, std::string_view what) {
  if (auto problem = id_problem(id))
    throw ToolError(kExitRefused, "invalid " + std::string(what) + " '" + printable(id) + "': " + *problem);
  return std::string(id);
}

}  // namespace kiv
