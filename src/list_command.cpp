// `kiv list`: the perches on standard error, one line each, workers indented
// under their parent. Standard output stays empty, so scripts that capture
// it see nothing but what they asked for.
#include <nlohmann/json.hpp>
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "message_spool.h"
#include "perch_kind.h"
#include "perch_walk.h"
#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

namespace {

constexpr std::string_view kNoListenersHint = "No online listeners. Pass --all to include offline.";

// The record as it stands on disk: one line of JSON, members in their own
// order, unknown members kept.
// Shown escaped: nothing read from disk reaches the terminal as control bytes.
std::string record_dump(const PerchPaths& perch, const ParsedRecord& record) {
  if (const auto* problem = std::get_if<RecordProblem>(&record)) return printable("record-problem: " + problem->what);
  std::optional<std::string> text;
  try {
    if (const auto dir = open_perch_dir(perch)) text = dir->read(kRecordFile, kMaxRecordBytes).text;
  } catch (const RoomError&) {
  }
  if (!text || std::holds_alternative<RecordProblem>(parse_perch_record(*text)))
    return "record-problem: changed while listing";
  const std::size_t first = text->find_first_not_of(" \t\r\n");
  const std::size_t last = text->find_last_not_of(" \t\r\n");
  return printable(text->substr(first, last - first + 1));
}

std::string listing_line(const PerchPaths& perch, bool live, bool verbose) {
  const ParsedRecord record = read_perch_record(perch);
  std::string line = live ? "ACTIVE:" : "OFFLINE:";
  line += perch.id;
  if (is_worker_perch(perch, record)) {
    line.insert(0, "  ");
    if (const auto parent = worker_parent(perch.id)) line += " (worker of " + *parent + ")";
    else line += " (worker)";
  }
  if (std::holds_alternative<RecordProblem>(record) && !verbose) line += " (record unreadable: run kiv doctor)";
  if (verbose) {
    line += " pending=" + std::to_string(pending_message_names(perch).size());
    line += " " + record_dump(perch, record);
  }
  return line;
}

}  // namespace

int run_list(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  const CommandArgs parsed = parse_command_args(command, args, {.flags = {"--all", "--verbose"}});
  const bool all = parsed.has("--all");
  const bool verbose = parsed.has("--verbose");

  std::size_t shown = 0;
  for (const PerchPaths& perch : walk_perches(context, command.name)) {
    const bool live = perch_is_live(perch);
    if (!live && !all) continue;
    context.say(listing_line(perch, live, verbose));
    ++shown;
  }
  if (shown == 0) context.say(all ? "No perches." : kNoListenersHint);
  return kExitOk;
}

}  // namespace kiv
