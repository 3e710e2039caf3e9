#include "tool_under_test.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace kiv::testing {

namespace {

// Read once: the tests start the tool from several threads.
const std::optional<std::string>& portable_tool() {
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    const char* named = std::getenv("KIV_PORTABLE_TOOL");
    if (named == nullptr || *named == '\0') return std::nullopt;
    return named;
  }();
  return path;
}

}  // namespace

const char* tool_path() { return portable_tool() ? portable_tool()->c_str() : kBuiltTool; }

bool tool_uses_inotify() { return !portable_tool() && kBuiltToolUsesInotify; }

}  // namespace kiv::testing
