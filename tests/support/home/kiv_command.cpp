/*
 * Builds commands that run KIV_BIN with its home variables set to a test home; the background
 * variant differs only in its inherited standard input.
 */
#include "kiv_command.h"

#include <string>

#include "case/build_config.h"

namespace kivtest {
namespace fs = std::filesystem;

Command kiv_command(const fs::path& home) {
  Command command{std::string(KIV_BIN)};
  command.named("kiv").env("HOME", home.string()).env("USERPROFILE", home.string()).env("YRT_HOME", (home / ".yrt").string());
  return command;
}

Command kiv_background_command(const fs::path& home) {
  Command command = kiv_command(home);
  command.stdin_mode(Stdio::Inherit);
  return command;
}

}  // namespace kivtest
