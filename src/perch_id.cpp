/*
 * Checks an id before it is used as a path component. id_problem returns the first rule broken as
 * a phrase, and require_valid_id puts that phrase into the error it throws.
 */
#include "perch_id.h"

#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

std::optional<std::string> id_problem(std::string_view id) {
  if (id.empty()) return "it is empty";
  if (id == "." || id == "..") return "it is a relative directory name";
  // Counted in bytes, not characters: 64 two-byte letters fit, 65 do not.
  if (id.size() > kMaxIdLength)
    return "it is longer than " + std::to_string(kMaxIdLength) + " bytes";
  // take_code_point removes what it decodes from the front of rest, which ends the loop.
  for (std::string_view rest = id; !rest.empty();) {
    const auto c = take_code_point(rest);
    if (!c) return "it is not valid UTF-8";
    if (*c == '/' || *c == '\\') return "it contains a path separator";
    if (is_control(*c)) return "it contains a control character";
    if (is_white_space(*c)) return "it contains white space";
    // '=' would make "from=<id>" in a poller's header ambiguous.
    if (*c == '=') return "it contains '='";
  }
  return std::nullopt;
}

std::string require_valid_id(std::string_view id, std::string_view what) {
  if (auto problem = id_problem(id)) {
    // Cut to the limit and escaped, since a refused id may be huge or hold control characters.
    const std::string shown = printable(id.substr(0, kMaxIdLength)) + (id.size() > kMaxIdLength ? "..." : "");
    throw ToolError(kExitRefused, "invalid " + std::string(what) + " '" + shown + "': " + *problem);
  }
  return std::string(id);
}

}  // namespace kiv
