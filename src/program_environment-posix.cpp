/*
 * Copies what getenv returns into an owned string, keeping an unset variable apart from an empty
 * one.
 */
#include <cstdlib>

#include "program_environment.h"

namespace kiv {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kiv
