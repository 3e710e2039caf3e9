/*
 * Takes the arguments from argv and the variables from getenv, copying both into strings the
 * caller owns.
 */
#include "program_start.h"

#include <cstdlib>

namespace kiv {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kiv
