// Worker perch names and the directory scans that look for them.
#pragma once

#include <filesystem>
#include <string_view>

namespace kivtest {

// True when `name` is a worker name of `parent`: the parent id, "-w", then
// one or more ASCII digits (leading zeros allowed, no upper bound).
bool is_worker_name(std::string_view name, std::string_view parent);

// True when `dir` can be listed and holds an entry, of any kind, whose name
// is valid UTF-8 and a worker name of `parent`. A directory that cannot be
// listed holds none; an entry that cannot be read is skipped.
bool has_worker_entry(const std::filesystem::path& dir, std::string_view parent);

}  // namespace kivtest
