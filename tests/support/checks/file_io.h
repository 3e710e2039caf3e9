// Whole-file reads and writes with the operating system's error, per
// platform (file_io-<platform>.cpp); try_write_file is declared in check.h.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kivtest {

// Appends the bytes of `file` to `text`.
std::error_code read_file_bytes(const std::filesystem::path& file, std::string& text);

// The bytes a path is named by, for reports: the native bytes on POSIX, the
// UTF-8 of its UTF-16 on Windows.
std::string path_bytes(const std::filesystem::path& path);

}  // namespace kivtest
