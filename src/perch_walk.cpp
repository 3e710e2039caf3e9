/*
 * Runs the scan for a command and splits its findings: entries passed over are only reported
 * through the context, while places whose content is unknown are reported and also returned. The
 * command calls the walk first and builds its closing refusal from that same result.
 */
#include "perch_walk.h"

#include "printable_text.h"

namespace kiv {

PerchWalk walk_perches(const ToolContext& context, std::string_view command_name) {
  PerchScan scan = scan_perches(context.data_dir());
  const std::string prefix = "kiv " + std::string(command_name) + ": ";
  for (const std::string& problem : scan.problems)
    context.say(prefix + "skipping " + printable(problem) + " (see kiv doctor)");
  for (const std::filesystem::path& nested : scan.too_deep)
    context.say(prefix + "skipping the workers in " + printable(nested.string()) + ": nested deeper than " +
                std::to_string(kMaxWorkerNesting) + " levels (see kiv doctor)");
  PerchWalk walk{std::move(scan.perches), {}};
  for (auto* unreached : {&scan.unlisted, &scan.untrusted})
    for (std::string& text : *unreached) {
      // Said before the move below, which may leave `text` empty.
      context.say(prefix + "could not list what is there: " + printable(text));
      walk.unreached.push_back(std::move(text));
    }
  return walk;
}

// The wording "named above" relies on walk_perches having already printed a line for each counted
// place.
std::string unreached_summary(const PerchWalk& walk, std::string_view command_name, std::string_view consequence) {
  return "kiv " + std::string(command_name) + ": could not list " + std::to_string(walk.unreached.size()) +
         " place(s) of the data directory (named above); " + std::string(consequence);
}

}  // namespace kiv
