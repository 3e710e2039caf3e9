/*
 * Builds dot-names from a stem, the pid and a counter: the pid separates processes, the atomic
 * counter separates threads.
 */
#include "temporary_name.h"

#include <atomic>

#include "process_liveness.h"

namespace kiv {

std::string unique_temporary_name(std::string_view stem) {
  static std::atomic<unsigned> sequence{0};
  return "." + std::string(stem) + "." + std::to_string(own_pid()) + "." +
         std::to_string(sequence.fetch_add(1)) + ".tmp";
}

// `..tmp` has 5 characters and is turned down; `.x.tmp` has 6 and passes.
bool is_temporary_name(std::string_view name) { return name.size() > 5 && name[0] == '.' && name.ends_with(".tmp"); }

}  // namespace kiv
