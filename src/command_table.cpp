#include "command_table.h"

#include <array>

#include "commands.h"

namespace kiv {

namespace {

// Constant data only: the table costs nothing at start-up.
constexpr std::array kCommands{
    Command{"setup", "kiv setup <id>", "create the perch <id> (or take it up again) and mark it ready", run_setup},
    Command{"stop", "kiv stop <id> | kiv stop --all",
            "mark a perch (or every perch) as no longer listening; pending messages stay in its inbox", run_stop},
};

std::size_t word_count(std::string_view name) {
  return name.find(' ') == std::string_view::npos ? 1 : 2;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::span<const std::string> args, std::size_t& words) {
  if (args.empty()) return nullptr;
  const Command* single = nullptr;
  for (const Command& command : kCommands) {
    if (word_count(command.name) == 2) {
      if (args.size() >= 2 && command.name == args[0] + " " + args[1]) {
        words = 2;
        return &command;
      }
    } else if (command.name == args[0]) {
      single = &command;
    }
  }
  words = 1;
  return single;
}

}  // namespace kiv
