// `kiv live psyche-download [id]`: prints the context that the caller's
// Psyche saved, <data>/agents/<id>/live_context.md, on standard output.
//
// The file is read through the data room like every other: no link is
// followed on the way or at the end, only a regular file is read, and only
// up to the size of the largest message, so a FIFO, a device or a link
// planted there is refused instead of hanging or exhausting the tool.
#include "command_args.h"
#include "commands.h"
#include "data_room.h"
#include "identity.h"
#include "message_spool.h"
#include "perch_paths.h"
#include "tool_error.h"
#include "utf8_path.h"

namespace kiv {

namespace {
constexpr std::string_view kContextFile = "live_context.md";
}  // namespace

int run_live_psyche_download(const ToolContext& context, const Command&, const CommandArgs& parsed) {
  const std::string self_id = resolve_own_perch(context, parsed.positional(0), "kiv live psyche-download <id>");
  const std::filesystem::path relative = path_below(kAgentsDir, self_id);
  FileRead read;
  try {
    const auto root = RoomDir::open_root(context.data_dir(), false);
    const auto dir = root ? root->descend(relative, false) : std::nullopt;
    if (dir) read = dir->read(kContextFile, kMaxMessageBytes);
  } catch (const RoomError& error) {
    throw ToolError(kExitRefused, "kiv live psyche-download: " + std::string(error.what()));
  }
  if (!read.text) {
    if (read.kind != EntryKind::missing || read.failed)
      throw ToolError(kExitRefused, "kiv live psyche-download: cannot read " +
                                        (context.data_dir() / relative / kContextFile).string() + ": " + read.problem);
    context.say("NO_CONTEXT:" + self_id + " (the Psyche of " + self_id + " has saved no context yet)");
    return kExitOk;
  }
  context.print(*read.text);
  return kExitOk;
}

}  // namespace kiv
