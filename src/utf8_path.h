// Paths from text kiv holds in UTF-8 (ids, names the data room listed,
// variables the environment gave). A std::filesystem::path made from a
// narrow string takes it in the system's narrow encoding, which on Windows
// is the ANSI code page, not UTF-8: `zoë` would become `zoÃ«` there. Every
// path built from such text goes through here.
#pragma once

#include <filesystem>
#include <string_view>

namespace kiv {

std::filesystem::path path_from_utf8(std::string_view text);

// `dir` / `name`, `name` taken as UTF-8.
std::filesystem::path path_below(const std::filesystem::path& dir, std::string_view name);

}  // namespace kiv
