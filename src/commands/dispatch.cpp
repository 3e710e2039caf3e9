/*
 * Routes the words of a command line to a command, to help or to an error with a suggestion.
 * Top-level help and version are handled first, then the command table is searched, and a request
 * for a command's help is answered before its arguments are parsed. Help that was asked for goes
 * through print and exits with kExitOk, while usage errors go through say with kExitUsage.
 * Exceptions from parsing or from the command itself end in run_tool, which turns them into a
 * message and an exit status.
 */
#include "dispatch.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "command_args.h"
#include "command_table.h"
#include "did_you_mean.h"
#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

namespace {

constexpr std::string_view kPointer = "Run 'kiv --help' for the list of commands.";
constexpr std::string_view kTopLevelOptions[] = {"--help", "--version"};

// Without a space, find gives npos and substr returns the whole name.
std::string_view first_word(std::string_view name) { return name.substr(0, name.find(' ')); }
// Empty for a one-word name, which is how is_group tells a plain command from a group's
// subcommand.
std::string_view second_word(std::string_view name) {
  const std::size_t space = name.find(' ');
  return space == std::string_view::npos ? std::string_view{} : name.substr(space + 1);
}

// The forms and summaries of the commands, or of those whose first word is
// `group` ("live").
std::string command_list(std::string_view group = {}) {
  std::string text;
  for (const Command& command : command_table()) {
    if (!group.empty() && first_word(command.name) != group) continue;
    text.append("  ").append(command.form).append("\n      ").append(command.summary).append("\n");
  }
  return text;
}

std::string full_help() {
  return "kiv: messaging between cooperating agents. Commands:\n" + command_list() +
         "\nA message is read from standard input, never from the command line.\n"
         "'kiv <command> --help' (or 'kiv help <command>') shows a command's help; 'kiv --version' the version.\n";
}

std::string group_help(std::string_view group) {
  return "The " + std::string(group) + " commands:\n" + command_list(group);
}

// A block of lines for `say`, which ends the line itself.
std::string_view without_last_newline(std::string_view text) {
  return text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
}

std::string command_help(const Command& command) {
  std::string text = std::string(command.form) + "\n    " + std::string(command.summary) + "\n";
  if (!command.notes.empty()) text.append("\n").append(command.notes);
  return text;
}

// Whether a command's arguments ask for its help: --help or -h before a
// lone "--", after which every word is an argument (an id "-h", say).
bool asks_for_help(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

bool is_group(std::string_view word) {
  const auto commands = command_table();
  return std::any_of(commands.begin(), commands.end(), [&](const Command& command) {
    return !second_word(command.name).empty() && first_word(command.name) == word;
  });
}

std::vector<std::string_view> command_words(std::string_view group = {}) {
  std::vector<std::string_view> words;
  for (const Command& command : command_table()) {
    // A group's first word comes up once per subcommand; did_you_mean drops the repeats.
    if (group.empty()) words.push_back(first_word(command.name));
    else if (first_word(command.name) == group) words.push_back(second_word(command.name));
  }
  return words;
}

// A call that names no command: a group without its subcommand ("kiv
// live") lists the group; anything else is a short error with the closest
// names and a pointer to the help.
int no_such_command(const ToolContext& context, std::span<const std::string> args) {
  // Needs at least one argument: both run_tool and show_help return earlier when there is none.
  const std::string& word = args[0];
  if (is_group(word)) {
    if (args.size() == 1) {
      context.say(without_last_newline("kiv " + word + " needs a subcommand. " + group_help(word)));
      return kExitUsage;
    }
    // The typed word is echoed through printable, but did_you_mean gets it raw, since its answer
    // quotes only names from the table.
    const std::string text = "kiv " + word + ": unknown subcommand '" + printable(args[1]) + "'." +
                             did_you_mean(args[1], command_words(word)) + "\n" + group_help(word);
    context.say(without_last_newline(text));
    return kExitUsage;
  }
  if (word.starts_with("-")) {
    context.say("kiv: unknown option '" + printable(word) + "'." + did_you_mean(word, kTopLevelOptions) + "\n" +
                std::string(kPointer));
    return kExitUsage;
  }
  context.say("kiv: unknown command '" + printable(word) + "'." + did_you_mean(word, command_words()) + "\n" +
              std::string(kPointer));
  return kExitUsage;
}

// `kiv help [<command>]`.
int show_help(const ToolContext& context, std::span<const std::string> topic) {
  if (topic.empty()) {
    context.print(full_help());
    return kExitOk;
  }
  // find_command has to be given a count, but it goes unused here, as help needs only the command.
  std::size_t words = 0;
  if (const Command* command = find_command(topic, words)) {
    context.print(command_help(*command));
    return kExitOk;
  }
  // A group followed by an unknown subcommand goes on to no_such_command, which suggests a close
  // one and exits with kExitUsage.
  if (topic.size() == 1 && is_group(topic[0])) {
    context.print(group_help(topic[0]));
    return kExitOk;
  }
  return no_such_command(context, topic);
}

}  // namespace

int run_tool(const ToolContext& context, std::span<const std::string> args) {
  if (args.empty()) {
    // A bare "kiv" is a usage error, so the same help text goes through say here, not print.
    context.say(without_last_newline(full_help()));
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h") return show_help(context, {});
  if (args[0] == "help") return show_help(context, args.subspan(1));
  if (args[0] == "--version") {
    context.print("kiv " KIV_VERSION "\n");
    return kExitOk;
  }
  // Receives how many leading arguments the command's name took up; what follows them is the
  // command's own.
  std::size_t words = 0;
  const Command* command = find_command(args, words);
  if (command == nullptr) {
    // Only the group word is passed on, so that show_help's test for a single word holds; "kiv
    // live nosuch --help" therefore lists the group too.
    if (is_group(args[0]) && asks_for_help(args.subspan(1))) return show_help(context, args.first(1));
    return no_such_command(context, args);
  }
  // Comes before parse_command_args, so help is shown even beside arguments that parsing would
  // refuse.
  if (asks_for_help(args.subspan(words))) {
    context.print(command_help(*command));
    return kExitOk;
  }
  try {
    // Parsing sits inside the try, so a ToolError it throws is reported just like one from the
    // command.
    return command->run(context, *command, parse_command_args(*command, args.subspan(words)));
  } catch (const ToolError& error) {
    // A ToolError brings its complete message and its own exit status, so nothing is added.
    context.say(error.what());
    return error.exit_code();
  } catch (const std::exception& error) {
    // Other exceptions don't say which command failed, so its name goes in front, and the status
    // is kExitRefused.
    context.say("kiv " + std::string(command->name) + ": " + error.what());
    return kExitRefused;
  }
}

}  // namespace kiv
