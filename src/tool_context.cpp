/*
 * Gathers the data directory, the session id and the parent id from the environment into one
 * struct, whose output methods write to the descriptors it holds. An unknown data directory is no
 * error at that point: the path stays empty until data_dir() is called, which throws.
 */
#include "tool_context.h"

#include <string>

#include "fd_io.h"
#include "program_environment.h"
#include "tool_error.h"
#include "utf8_path.h"

namespace kiv {

namespace {

// A variable set to nothing counts as unset, so an empty YRT_HOME falls through to HOME.
std::optional<std::string> non_empty_env(const char* name) {
  auto value = environment_variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

const std::filesystem::path& ToolContext::data_dir() const {
  if (data_root.empty())
    throw ToolError(kExitRefused, "cannot locate the data directory: set YRT_HOME or HOME");
  return data_root;
}

void ToolContext::say(std::string_view line) const {
  std::string text(line);
  text += '\n';
  write_all(err_fd, text);
}

void ToolContext::print(std::string_view bytes) const { write_all(out_fd, bytes); }

ToolContext context_from_environment() {
  ToolContext context;
  // The first variable with a value wins. YRT_HOME names the data directory itself; the other two
  // name a home to which .yrt is added.
  if (auto yrt_home = non_empty_env("YRT_HOME")) {
    context.data_root = path_from_utf8(*yrt_home);
  } else if (auto home = non_empty_env("HOME")) {
    context.data_root = path_from_utf8(*home) / ".yrt";
  } else if (auto profile = non_empty_env("USERPROFILE")) {
    context.data_root = path_from_utf8(*profile) / ".yrt";
  }
  context.session_id = non_empty_env("KIV_SESSION_ID");
  context.parent_id = non_empty_env("KIV_PARENT_ID");
  return context;
}

}  // namespace kiv
