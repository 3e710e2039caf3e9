#include "perch_walk.h"

#include "printable_text.h"

namespace kiv {

std::vector<PerchPaths> walk_perches(const ToolContext& context, std::string_view command_name) {
  PerchScan scan = scan_perches(context.data_dir());
  for (const std::string& problem : scan.problems)
    context.say("kiv " + std::string(command_name) + ": skipping " + printable(problem) + " (see kiv doctor)");
  for (const std::filesystem::path& nested : scan.too_deep)
    context.say("kiv " + std::string(command_name) + ": skipping the workers in " + printable(nested.string()) +
                ": nested deeper than " + std::to_string(kMaxWorkerNesting) + " levels (see kiv doctor)");
  return std::move(scan.perches);
}

}  // namespace kiv
