// Platforms without a process table to search find no leaked process, and
// reach what is left of a reaped leader's group by its id.
#include "leaked_processes.h"

#include "subprocess_platform.h"

namespace kivtest {

std::vector<LeakedProcess> kill_processes_using_home(const std::filesystem::path&, const std::vector<long>&,
                                                     const std::vector<long>&) {
  return {};
}

void kill_reaped_groups(const std::vector<long>& groups) {
  for (long group : groups) kill_process_group(static_cast<pid_t>(group));
}

}  // namespace kivtest
