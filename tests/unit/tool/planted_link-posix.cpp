/*
 * Plants symbolic links through std::filesystem, using its error_code overloads so that a failure
 * comes back as the system's text instead of an exception.
 */
#include <system_error>

#include "planted_link.h"

namespace kiv::testing {

namespace fs = std::filesystem;

std::vector<LinkKind> directory_link_kinds() { return {LinkKind::symbolic_link}; }

std::string plant_directory_link(LinkKind kind, const fs::path& target, const fs::path& link) {
  // The enum is shared by both platforms, so this kind can be asked for here.
  if (kind == LinkKind::junction) return "POSIX has no junctions";
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return error ? error.message() : "";
}

std::string plant_file_link(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return error ? error.message() : "";
}

}  // namespace kiv::testing
