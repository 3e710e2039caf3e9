/*
 * Keeps the commands in one constant array and finds the entry that a command line names. A row
 * joins the name, the form and summary texts and the handler, so the help text and the function it
 * describes stay side by side. find_command returns a pointer into the array and the number of
 * words the name took, which tells the caller where the command's own arguments begin.
 */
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
    Command{"deliver", "kiv deliver <to> [<from>]", "send standard input to the perch <to>", run_deliver},
    Command{"send", "kiv send <to> [<from>] [--deferred]",
            "send standard input to <to>; --deferred waits for the next normal message to wake the poller",
            run_send},
    Command{"poll", "kiv poll <id> [--setup] [--once]",
            "print the messages of <id> as they arrive; --setup creates the perch, --once ends after one hand-over",
            run_poll},
    Command{"reply", "kiv reply <to> [<my_id>]", "answer <to>, which must have written to your perch", run_reply},
    Command{"list", "kiv list [--all] [--verbose]",
            "show live perches on standard error; --all adds offline ones, --verbose pending counts and records",
            run_list},
    Command{"session-resume", "kiv session-resume",
            "name on standard output the perches an agent may take up again (never worker perches)",
            run_session_resume},
    Command{"cleanup-session", "kiv cleanup-session",
            "stop the perches of the session in KIV_SESSION_ID and remove its session record", run_cleanup_session},
    Command{"reboot", "kiv reboot [<id>]", "take up your existing perch again after a restart, keeping its inbox",
            run_reboot},
    Command{"live commune", "kiv live commune [<id>]", "send standard input to your Psyche as a commune",
            run_live_commune},
    Command{"live psyche-download", "kiv live psyche-download [<id>]", "print the context your Psyche saved",
            run_live_psyche_download},
    Command{"live signoff", "kiv live signoff <true|false> [<id>]",
            "true: ask your Psyche for its final context save; false: withdraw a pending signoff",
            run_live_signoff},
    Command{"psyche-prompt", "kiv psyche-prompt <self_id> [--period <seconds>]",
            "print the prompt of the Psyche of <self_id>", run_psyche_prompt},
    Command{"hook-subagent-start", "kiv hook-subagent-start < event.json",
            "host hook: give a starting sub-agent a worker perch under its parent's; always exits 0",
            run_hook_subagent_start},
    Command{"doctor", "kiv doctor [--fix]",
            "report problems in the data directory; --fix removes orphaned worker perches", run_doctor},
};

// Looks only for a space, so a name counts as one word or two; find_command compares no more than
// two words.
std::size_t word_count(std::string_view name) {
  return name.find(' ') == std::string_view::npos ? 1 : 2;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

// When `args` is empty, `words` is left as the caller set it. Otherwise it is written even if no
// entry matches, so test the returned pointer before using it.
const Command* find_command(std::span<const std::string> args, std::size_t& words) {
  if (args.empty()) return nullptr;
  const Command* single = nullptr;
  for (const Command& command : kCommands) {
    if (word_count(command.name) == 2) {
      // The size test comes first because args[1] does not exist when the call has one word. "live
      // commune bob" matches here with words = 2, and bob remains as an argument.
      if (args.size() >= 2 && command.name == args[0] + " " + args[1]) {
        words = 2;
        return &command;
      }
    } else if (command.name == args[0]) {
      // Remembered rather than returned, so that a two-word entry further down the table can still
      // win over a one-word entry with the same first word.
      single = &command;
    }
  }
  // Reached when no two-word name matched. "stop bob" returns the stop entry; "live" alone returns
  // null, as no row has that name.
  words = 1;
  return single;
}

}  // namespace kiv
