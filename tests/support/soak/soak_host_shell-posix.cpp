#include <string>

#include "case/build_config.h"
#include "soak_host_shell.h"
#include "text/shell_word.h"

namespace kivtest::soak {

Command host_shell_command(const std::filesystem::path& home, std::string_view arguments) {
  Command command{"/bin/sh"};
  // The same three variables as kiv_command; "; exit" keeps the shell from
  // replacing itself with the call, so that it is the call's parent.
  command.named("kiv")
      .arg("-c")
      .arg(shell_word(KIV_BIN) + " " + std::string(arguments) + "; exit $?")
      .env("HOME", home.string())
      .env("USERPROFILE", home.string())
      .env("YRT_HOME", (home / ".yrt").string());
  return command;
}

}  // namespace kivtest::soak
