// `kiv live psyche-download [id]`: prints the context that the caller's
// Psyche saved, <data>/agents/<id>/live_context.md, on standard output.
#include <cerrno>
#include <cstring>

#include "command_args.h"
#include "commands.h"
#include "fd_io.h"
#include "identity.h"
#include "tool_error.h"

namespace kiv {

int run_live_psyche_download(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  const CommandArgs parsed = parse_command_args(command, args, {.max_positionals = 1});
  const std::string self_id = resolve_own_perch(context, parsed.positional(0), "kiv live psyche-download <id>");
  const std::filesystem::path saved = context.data_dir() / "agents" / self_id / "live_context.md";
  const auto text = read_file(saved);
  if (!text) {
    // errno still has to hold the reason of the failed read, so no call may come between read_file
    // and this test. A missing file is a normal answer and ends in success; another error, such as
    // EACCES, is refused.
    if (errno != ENOENT)
      throw ToolError(kExitRefused, "kiv live psyche-download: cannot read " + saved.string() + ": " +
                                        std::strerror(errno));
    // Goes through say, not print, so a script that captures standard output gets nothing rather
    // than this notice.
    context.say("NO_CONTEXT:" + self_id + " (the Psyche of " + self_id + " has saved no context yet)");
    return kExitOk;
  }
  context.print(*text);
  return kExitOk;
}

}  // namespace kiv
