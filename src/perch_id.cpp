#include "perch_id.h"

#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

namespace {

// Windows gives these names (any case, with any extension) to devices, and
// its file systems drop a trailing dot from a name; refused everywhere, so
// that a data directory can move from one system to another whole.
bool is_reserved_device_name(std::string_view id) {
  std::string base(id.substr(0, id.find('.')));
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (base == device) return true;
  if (base.size() < 4 || (!base.starts_with("com") && !base.starts_with("lpt"))) return false;
  // com1 to com9 and lpt1 to lpt9, and with a superscript one, two or three.
  const std::string_view number = std::string_view(base).substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xc2\xb9" ||
         number == "\xc2\xb2" || number == "\xc2\xb3";
}

}  // namespace

std::optional<std::string> id_problem(std::string_view id) {
  if (id.empty()) return "it is empty";
  if (id == "." || id == "..") return "it is a relative directory name";
  if (id.size() > kMaxIdLength)
    return "it is longer than " + std::to_string(kMaxIdLength) + " bytes";
  for (std::string_view rest = id; !rest.empty();) {
    const auto c = take_code_point(rest);
    if (!c) return "it is not valid UTF-8";
    if (*c == '/' || *c == '\\') return "it contains a path separator";
    if (is_control(*c)) return "it contains a control character";
    if (is_white_space(*c)) return "it contains white space";
    // '=' would make "from=<id>" in a poller's header ambiguous.
    if (*c == '=') return "it contains '='";
  }
  if (id.back() == '.') return "it ends with a dot, which Windows drops from file names";
  if (is_reserved_device_name(id)) return "it is a device name on Windows";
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
