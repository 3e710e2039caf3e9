/*
 * Copies argv without the program name; an argc of 0 gives an empty list.
 */
#include "program_arguments.h"

namespace kiv {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kiv
