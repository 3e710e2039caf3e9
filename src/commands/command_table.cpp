/*
 * Holds the constant table of commands, finds the entry a command line names and reads the
 * required placeholders out of an entry's form. A row describes its arguments twice: `shape` is
 * what parse_command_args enforces, while `form` is the text shown to the user and the source of
 * the names in a missing-argument error. The two have to be changed together. Rows refer to the
 * flag arrays above the table and do not copy them.
 */
#include "command_table.h"

#include <array>

#include "commands.h"

namespace kiv {

namespace {

// Constant data only: the table costs nothing at start-up.
// What the messaging commands share: where the body comes from.
#define KIV_BODY_NOTE                                                                                          \
  "The message is read from standard input, byte for byte, up to 64 MiB; nothing else on the command\n"     \
  "line is the message. An empty message is refused (exit 1): nothing is sent. When standard input is a\n"   \
  "terminal, kiv says so and reads until Ctrl-D (Ctrl-Z, Enter on Windows).\n"
// A macro rather than a constant because the compiler joins adjacent string literals, so a row can
// put shared and own text into one literal for `notes`. The text ends with a newline so that the
// literal after it starts on a line of its own. deliver, send and reply use it; both macros are
// undefined after the table.
#define KIV_SENDER_NOTE                                                                                        \
  "Your own perch is the last argument; without it, the perch of the session in KIV_SESSION_ID. When\n"      \
  "neither names one: \"Could not determine your perch\", exit 1.\n"

// The flags each command takes.
constexpr std::string_view kStopFlags[] = {"--all"};
// ArgsShape holds its flags as a span, which does not own them, so the arrays are named constants
// at namespace scope that live as long as the table. This flag belongs to send alone: "kiv deliver
// bob --deferred" is refused as an unknown option.
constexpr std::string_view kSendFlags[] = {"--deferred"};
// The parser accepts these in any order, before or after the id, and singly or together. A rule
// about combining flags cannot be expressed in the shape and would have to be checked in the
// handler.
constexpr std::string_view kPollFlags[] = {"--setup", "--once"};
// The row using these leaves both positional limits at 0, so "kiv list bob" is a usage error.
constexpr std::string_view kListFlags[] = {"--all", "--verbose"};
// A flag has to be listed in such an array to be accepted; writing it in the form text alone
// leaves it an unknown option.
constexpr std::string_view kDoctorFlags[] = {"--fix"};

// Constant data only: the table costs nothing at start-up.
constexpr std::array kCommands{
    Command{"setup", "kiv setup <id>", "create the perch <id> (or take it up again) and mark it ready", run_setup,
            {.min_positionals = 1, .max_positionals = 1},
            "Prints READY:<id> on standard error. The perch is held by the process that ran kiv (the agent or\n"
            "its shell) and is online while that process runs; a shell that exits takes it offline, while its\n"
            "messages still arrive. To listen, run its poller: kiv poll <id> --setup.\n"},
    Command{"stop", "kiv stop <id> | kiv stop --all",
            "mark a perch (or every perch) as no longer listening; pending messages stay in its inbox", run_stop,
            {.max_positionals = 1, .flags = kStopFlags},
            "Prints STOPPED:<id> (STOPPED:all) on standard error; a running poller of the perch ends. Messages are\n"
            "never deleted: the next poller hands them over.\n"},
    Command{"deliver", "kiv deliver <to> [<from>]", "send standard input to the perch <to>", run_deliver,
            {.min_positionals = 1, .max_positionals = 2, .body_on_stdin = true},
            KIV_BODY_NOTE KIV_SENDER_NOTE
            "Prints SENT:<to> on standard error; NO_PERCH:<to> (exit 1) when no perch <to> exists.\n"
            "Example: echo \"hello\" | kiv deliver bob alice\n"},
    Command{"send", "kiv send <to> [<from>] [--deferred]",
            "send standard input to <to>; --deferred waits for the next normal message to wake the poller",
            run_send,
            {.min_positionals = 1, .max_positionals = 2, .flags = kSendFlags, .body_on_stdin = true},
            KIV_BODY_NOTE KIV_SENDER_NOTE
            "Prints SENT:<to> on standard error; NO_PERCH:<to> (exit 1) when no perch <to> exists.\n"
            "Example: echo \"build finished\" | kiv send bob alice --deferred\n"},
    Command{"poll", "kiv poll <id> [--setup] [--once]",
            "print the messages of <id> as they arrive; --setup creates the perch, --once ends after one hand-over",
            run_poll,
            {.min_positionals = 1, .max_positionals = 1, .flags = kPollFlags},
            "Each message is printed on standard output as\n"
            "  __KIV_MESSAGE__ bytes=<N> deferred=<0|1> from=<sender>\n"
            "  <exactly N bytes of body>\n"
            "  __REPLY_TO__:<sender>\n"
            "The poller ends (exit 0) when the perch is stopped. Without --setup a missing perch is\n"
            "NO_PERCH:<id>, exit 1. --setup (or a stopped perch) takes the perch up, held by the poller's\n"
            "parent, and prints READY:<id> on standard error.\n"},
    Command{"reply", "kiv reply <to> [<my_id>]", "answer <to>, which must have written to your perch", run_reply,
            {.min_positionals = 1, .max_positionals = 2, .body_on_stdin = true},
            KIV_BODY_NOTE KIV_SENDER_NOTE
            "Prints REPLIED:<to> on standard error; NO_MESSAGES:<to> (exit 1) when <to> never wrote to you.\n"},
    Command{"list", "kiv list [--all] [--verbose]",
            "show live perches on standard error; --all adds offline ones, --verbose pending counts and records",
            run_list,
            {.flags = kListFlags},
            "Writes to standard error only: ACTIVE:<id> for each online perch (ready, and its holder runs).\n"
            "Standard output stays empty.\n"},
    Command{"session-resume", "kiv session-resume",
            "name on standard output the perches an agent may take up again (never worker perches)",
            run_session_resume, {}},
    Command{"cleanup-session", "kiv cleanup-session",
            "stop the perches of the session in KIV_SESSION_ID and remove its session record", run_cleanup_session,
            {},
            "Meant for the host's SessionEnd hook. Exits 0 with nothing to do.\n"},
    Command{"reboot", "kiv reboot [<id>]", "take up your existing perch again after a restart, keeping its inbox",
            run_reboot, {.max_positionals = 1}},
    Command{"live commune", "kiv live commune [<id>]", "send standard input to your Psyche as a commune",
            run_live_commune,
            {.max_positionals = 1, .body_on_stdin = true},
            "The commune text is read from standard input; empty text is refused (exit 1). When standard input\n"
            "is a terminal, kiv says so and reads until Ctrl-D (Ctrl-Z, Enter on Windows).\n"
            "Prints SENT:<id>-psyche on standard error; NO_PERCH:<id>-psyche (exit 1) without a Psyche.\n"
            "Example: echo \"did X; next Y\" | kiv live commune alice\n"},
    Command{"live psyche-download", "kiv live psyche-download [<id>]", "print the context your Psyche saved",
            run_live_psyche_download, {.max_positionals = 1}},
    Command{"live signoff", "kiv live signoff <true|false> [<id>]",
            "true: ask your Psyche for its final context save; false: withdraw a pending signoff",
            run_live_signoff,
            {.min_positionals = 1, .max_positionals = 2},
            "With true, a note on standard input (not a terminal) goes with the request.\n"},
    Command{"psyche-prompt", "kiv psyche-prompt <self_id> [--period <seconds>]",
            "print the prompt of the Psyche of <self_id>", run_psyche_prompt,
            {.min_positionals = 1, .max_positionals = 1, .valued_option = "--period", .value_name = "a number of seconds"}},
    Command{"hook-subagent-start", "kiv hook-subagent-start < event.json",
            "host hook: give a starting sub-agent a worker perch under its parent's; always exits 0",
            run_hook_subagent_start,
            {},
            "Meant for the host's SubagentStart hook: reads the event's JSON on standard input and prints\n"
            "WORKER:<id> on standard error. The parent is KIV_PARENT_ID, else the perch of the event's session.\n"},
    Command{"doctor", "kiv doctor [--fix]",
            "report problems in the data directory; --fix removes orphaned worker perches", run_doctor,
            {.flags = kDoctorFlags}},
};

#undef KIV_BODY_NOTE
#undef KIV_SENDER_NOTE

// Tells one-word names from two-word ones by the presence of a space. A longer name would also
// count as 2 and then fail the two-word comparison in find_command.
std::size_t word_count(std::string_view name) {
  return name.find(' ') == std::string_view::npos ? 1 : 2;
}

}  // namespace

// The span and pointers to its entries stay valid for the whole run, because the array has static
// storage.
std::span<const Command> command_table() { return kCommands; }

// The lookup goes through the whole table unless a two-word name matches. `words` is the number of
// leading arguments to skip before parsing the rest: 2 for "live signoff true", which leaves
// "true", and 1 for "poll bob". It is not written when `args` is empty.
const Command* find_command(std::span<const std::string> args, std::size_t& words) {
  if (args.empty()) return nullptr;
  const Command* single = nullptr;
  for (const Command& command : kCommands) {
    if (word_count(command.name) == 2) {
      // The two words must arrive as separate arguments. A single quoted argument "live commune"
      // matches neither this test nor the one-word branch, which two-word entries never reach.
      if (args.size() >= 2 && command.name == args[0] + " " + args[1]) {
        words = 2;
        return &command;
      }
    } else if (command.name == args[0]) {
      // The search goes on after a one-word match, so the result does not depend on whether a
      // two-word entry with the same first word stands earlier or later in the table.
      single = &command;
    }
  }
  // Also set when nothing was found: "live" alone gives a null result with `words` at 1, so a null
  // pointer is the sign of an unknown command.
  words = 1;
  return single;
}

// Splits the form at spaces and keeps the words in angle brackets that stand outside square
// brackets. The views returned point into the text behind command.form and are valid only as long
// as that text is.
std::vector<std::string_view> required_arguments(const Command& command) {
  std::vector<std::string_view> names;
  // The separator includes its spaces, so "kiv stop <id> | kiv stop --all" is cut after <id>,
  // while the bar inside <true|false> is left alone. Without a separator, find returns npos and
  // substr keeps the whole form.
  std::string_view form = command.form.substr(0, command.form.find(" | "));  // the first alternative
  int depth = 0;                                                            // of [ ] around the word
  while (!form.empty()) {
    const std::size_t space = form.find(' ');
    const std::string_view word = form.substr(0, space);
    // After the last word the form becomes empty, which ends the loop; adding 1 to npos would wrap
    // to 0 and start over with the same text.
    form = space == std::string_view::npos ? std::string_view{} : form.substr(space + 1);
    // The length test drops the bare < of "kiv hook-subagent-start < event.json". A word such as
    // [<from>] fails because it starts with a square bracket, before the depth matters.
    if (depth == 0 && word.size() > 2 && word.front() == '<' && word.back() == '>') names.push_back(word);
    // Counted after the test above, so a word's own brackets affect the words that follow it. In
    // "[--period <seconds>]" the first word raises the depth to 1 and the second brings it back to
    // 0.
    for (const char c : word) depth += c == '[' ? 1 : c == ']' ? -1 : 0;
  }
  return names;
}

}  // namespace kiv
