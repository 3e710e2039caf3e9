// A listing of a test home as it stands: every path under it, relative to
// it, with its kind (file, dir, symlink and its target), a file's size, and
// the content of small files, escaped. A failing test's report shows it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kivtest {

// Files up to this size have their content listed.
inline constexpr std::size_t kListedContentBytes = 512;
// A home with more entries is listed up to this many, then counted.
inline constexpr std::size_t kListedEntries = 400;

// The listing, headed by the home's own path. Never follows a symlink;
// entries that cannot be read are listed with the error.
std::string list_home(const std::filesystem::path& home);

}  // namespace kivtest
