// Platforms without a process table to search find no leaked process.
#include "leaked_processes.h"

namespace kivtest {

std::vector<LeakedProcess> kill_processes_using_home(const std::filesystem::path&, const std::vector<long>&) {
  return {};
}

}  // namespace kivtest
