#include "temporary_name.h"

#include <unistd.h>

#include <atomic>

namespace kiv {

std::string unique_temporary_name(std::string_view stem) {
  static std::atomic<unsigned> sequence{0};
  return "." + std::string(stem) + "." + std::to_string(::getpid()) + "." +
         std::to_string(sequence.fetch_add(1)) + ".tmp";
}

bool is_temporary_name(std::string_view name) { return name.size() > 5 && name[0] == '.' && name.ends_with(".tmp"); }

}  // namespace kiv
