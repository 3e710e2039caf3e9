#include <sstream>
#include <string>

#include "home/kiv_command.h"
#include "soak_host_shell.h"

namespace kivtest::soak {

// Windows has no POSIX shell to run hooks through: the call is made
// directly, its holder the soak itself. The soak's arguments are plain
// words, so splitting them at spaces is enough.
Command host_shell_command(const std::filesystem::path& home, std::string_view arguments) {
  Command command = kiv_command(home);
  std::istringstream words{std::string(arguments)};
  for (std::string word; words >> word;) command.arg(word);
  return command;
}

}  // namespace kivtest::soak
