// Where test homes are made, per platform (home-<platform>.cpp).
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kivtest {

// The temporary directory std::filesystem::temp_directory_path names, with
// the same error from every standard library when it is missing or not a
// directory.
std::filesystem::path temporary_directory(std::error_code& error);

// Creates a new directory `base`/`prefix`<unique suffix>, readable only by
// this user, and names it in `created`.
std::error_code create_unique_directory(const std::filesystem::path& base, std::string_view prefix,
                                        std::filesystem::path& created);

// The suite's own process id, as the tool's records hold it.
long long current_process_id();

}  // namespace kivtest
