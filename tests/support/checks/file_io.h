// Whole-file reads and writes with the operating system's error, per
// platform (file_io-<platform>.cpp); try_write_file is declared in check.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kivtest {

// Appends the bytes of `file` to `text`.
std::error_code read_file_bytes(const std::filesystem::path& file, std::string& text);

// The bytes a path is named by, for reports: the native bytes on POSIX, the
// UTF-8 of its UTF-16 on Windows.
std::string path_bytes(const std::filesystem::path& path);

// The same entry named so that the system reaches it however long its path:
// on Windows the extended-length form (\\?\ and the absolute path), past
// MAX_PATH, where std::filesystem reads only up to it; on POSIX the path.
std::filesystem::path long_path_form(const std::filesystem::path& path);

// What an entry is, never following a link, and a regular file's size; read
// past MAX_PATH on Windows.
struct EntryFacts {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uintmax_t size = 0;
};
std::error_code entry_facts(const std::filesystem::path& path, EntryFacts& facts);

// The names of the entries of `dir`, without "." and ".."; past MAX_PATH on
// Windows.
std::error_code directory_names(const std::filesystem::path& dir, std::vector<std::filesystem::path>& names);

// Removes `path` and everything below it, never following a link (a link
// goes, its target stays); past MAX_PATH on Windows. Missing is no error.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace kivtest
