// What a command needs from its surroundings: where the data lives, the
// caller's session and parent perch, and the three standard streams. Commands take it instead
// of reading the environment so that tests can run them in-process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

struct ToolContext {
  // The data directory ($YRT_HOME, else $HOME/.yrt); empty when neither
  // variable is set, which data_dir() reports.
  std::filesystem::path data_root;
  // KIV_SESSION_ID as given, not yet validated.
  std::optional<std::string> session_id;
  // KIV_PARENT_ID as given, not yet validated: the perch whose agent starts
  // sub-agents (read by the sub-agent start hook).
  std::optional<std::string> parent_id;
  int in_fd = 0;
  int out_fd = 1;
  int err_fd = 2;

  // The data directory; throws ToolError when it is unknown.
  const std::filesystem::path& data_dir() const;

  // One line on standard error (markers and diagnostics).
  void say(std::string_view line) const;
  // Bytes on standard output, as they are.
  void print(std::string_view bytes) const;
};

// Reads YRT_HOME, HOME, USERPROFILE, KIV_SESSION_ID and KIV_PARENT_ID.
ToolContext context_from_environment();

}  // namespace kiv
