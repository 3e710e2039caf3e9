// Whole-file reads and writes with the operating system's error, per
// platform (file_io-<platform>.cpp); try_write_file is declared in check.h.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kivtest {

// Appends the bytes of `file` to `text`.
std::error_code read_file_bytes(const std::filesystem::path& file, std::string& text);

}  // namespace kivtest
