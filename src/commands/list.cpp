// `kiv list`: the perches on standard error, one line each, workers indented
// under their parent. Standard output stays empty, so scripts that capture
// it see nothing but what they asked for.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "inbox.h"
#include "perch_lifecycle.h"
#include "perch_paths.h"
#include "printable_text.h"
#include "tool_error.h"
#include "worker_perch.h"

namespace kiv {

namespace {

constexpr std::string_view kNoListenersHint = "No online listeners. Pass --all to include offline.";

// The record as it stands on disk: one line of JSON, members in their own
// order, unknown members kept.
// Shown escaped: nothing read from disk reaches the terminal as control bytes.
std::string record_dump(const RoomDir& dir, const ParsedRecord& record) {
  if (const auto* problem = std::get_if<RecordProblem>(&record)) return printable("record-problem: " + problem->what);
  const std::optional<std::string> text = dir.read(kRecordFile, kMaxRecordBytes).text;
  if (!text || std::holds_alternative<RecordProblem>(parse_perch_record(*text)))
    return "record-problem: changed while listing";
  const std::size_t first = text->find_first_not_of(" \t\r\n");
  const std::size_t last = text->find_last_not_of(" \t\r\n");
  return printable(text->substr(first, last - first + 1));
}

// The pending count, or why there is none: an inbox that cannot be listed
// is not an empty one.
std::string pending_count(const RoomDir& dir) {
  const auto count = pending_message_count(dir);
  return count ? std::to_string(*count) : "unknown";
}

std::string listing_line(const PerchPaths& perch, const RoomDir& dir, bool live, bool verbose) {
  const ParsedRecord record = read_perch_record(dir);
  std::string line = live ? "ACTIVE:" : "OFFLINE:";
  line += perch.id;
  if (is_worker_perch(perch, record)) {
    line.insert(0, "  ");
    if (const auto parent = worker_parent(perch.id)) line += " (worker of " + *parent + ")";
    else line += " (worker)";
  }
  if (std::holds_alternative<RecordProblem>(record) && !verbose) line += " (record unreadable: run kiv doctor)";
  if (verbose) {
    line += " pending=" + pending_count(dir);
    line += " " + record_dump(dir, record);
  }
  return line;
}

}  // namespace

int run_list(const ToolContext& context, const Command& command, const CommandArgs& parsed) {
  const bool all = parsed.has("--all");
  const bool verbose = parsed.has("--verbose");

  std::size_t shown = 0;
  const PerchWalk walk = walk_perches(context, command.name);
  for (const PerchPaths& perch : walk.perches) {
    // Opened once: liveness, record and inbox are those of one directory.
    std::optional<RoomDir> dir;
    try {
      dir = open_perch_dir(perch);
    } catch (const RoomError& error) {
      context.say("kiv " + std::string(command.name) + ": skipping " + printable(error.what()) + " (see kiv doctor)");
    }
    if (!dir) continue;
    const bool live = perch_is_live(*dir);
    if (!live && !all) continue;
    context.say(listing_line(perch, *dir, live, verbose));
    ++shown;
  }
  if (!walk.unreached.empty())
    throw ToolError(kExitRefused, unreached_summary(walk, command.name, "perches there are not shown"));
  if (shown == 0) context.say(all ? "No perches." : kNoListenersHint);
  return kExitOk;
}

}  // namespace kiv
