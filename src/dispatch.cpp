/*
 * Maps the words of a command line to one command's run and an exit status. run_tool answers help
 * itself, looks other words up in the command table, and turns exceptions from the command into a
 * message and a status. Words without a match go to unknown_command.
 */
#include "dispatch.h"

#include <exception>

#include "command_table.h"
#include "tool_error.h"

namespace kiv {

namespace {

std::string command_list(std::string_view first_word = {}) {
  std::string text;
  for (const Command& command : command_table()) {
    // Compares only the part before the first space, so "live" selects a command named "live x";
    // with no space, find gives npos and the whole name is compared.
    if (!first_word.empty() && command.name.substr(0, command.name.find(' ')) != first_word) continue;
    text.append("  ").append(command.form).append("\n      ").append(command.summary).append("\n");
  }
  return text;
}

int unknown_command(const ToolContext& context, std::span<const std::string> args) {
  // A known first word with an unknown second one ("kiv live bogus").
  const std::string forms = command_list(args[0]);
  if (!forms.empty()) {
    context.say("kiv " + args[0] + ": unknown subcommand" + (args.size() > 1 ? " '" + args[1] + "'" : "") +
                "\nThe forms are:\n" + forms);
  } else {
    context.say("kiv: unknown command '" + args[0] + "'. Commands:\n" + command_list());
  }
  return kExitUsage;
}

}  // namespace

int run_tool(const ToolContext& context, std::span<const std::string> args) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    const std::string text = "kiv: messaging between cooperating agents. Commands:\n" + command_list();
    // Both cases show the same text, but a bare call is a usage error and goes through say instead
    // of print.
    if (args.empty()) {
      context.say(text);
      return kExitUsage;
    }
    context.print(text);
    return kExitOk;
  }
  std::size_t words = 0;
  const Command* command = find_command(args, words);
  if (command == nullptr) return unknown_command(context, args);
  try {
    // The command sees only the words after its name: if two matched, args[2] becomes its first.
    return command->run(context, *command, args.subspan(words));
  } catch (const ToolError& error) {
    context.say(error.what());
    return error.exit_code();
  } catch (const std::exception& error) {
    context.say("kiv " + std::string(command->name) + ": " + error.what());
    return kExitRefused;
  }
}

}  // namespace kiv
