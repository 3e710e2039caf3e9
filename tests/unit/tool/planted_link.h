// Links planted in a data directory by the tests of hostile data
// directories. Each platform has its kinds of directory link (POSIX: the
// symbolic link; Windows: the junction and the symbolic link); a machine
// that cannot make one says why, and the test is skipped with that reason.
// The implementation is per platform (planted_link-posix.cpp,
// planted_link-win32.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::testing {

enum class LinkKind { symbolic_link, junction };

inline std::string describe(LinkKind kind) { return kind == LinkKind::junction ? "junction" : "symbolic link"; }

// The kinds of link to a directory this platform has.
std::vector<LinkKind> directory_link_kinds();

// Makes `link` a link of `kind` to the existing directory `target`. Empty
// when done, otherwise why this machine cannot make it.
std::string plant_directory_link(LinkKind kind, const std::filesystem::path& target,
                                 const std::filesystem::path& link);

// Makes `link` a symbolic link to the existing file `target`; empty when
// done, otherwise why this machine cannot make it.
std::string plant_file_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace kiv::testing
