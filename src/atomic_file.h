// Files that readers see either whole or not at all.
#pragma once

#include <filesystem>
#include <string_view>

namespace kiv {

// Writes `bytes` to a fresh temporary file in `staging_dir`, flushes it to
// disk and renames it to `target`. `staging_dir` must be on the same file
// system as `target` (it defaults to target's own directory); keeping the
// temporary elsewhere lets a watcher of target's directory see only complete
// files. Throws std::system_error and leaves no temporary behind on failure.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::filesystem::path& staging_dir = {});

// A name no other process or thread is using at the same moment, for
// temporaries: "<stem>.<pid>.<sequence>.tmp".
std::string unique_temporary_name(std::string_view stem);

}  // namespace kiv
