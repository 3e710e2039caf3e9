// Constants fixed when the suite is built. Each suite executable links its own
// generated definitions, so one set of test code serves several configurations.
#pragma once

#include <filesystem>
#include <string_view>

namespace kivtest {

// Absolute path of the kiv executable under test.
extern const std::string_view KIV_BIN;
// Absolute path of the kiv source tree the suite checks.
extern const std::string_view KIV_SOURCE_DIR;
// Every byte of the Psyche prompt template, src/psyche/psyche.md of that tree,
// as it stood when the suite was built.
extern const std::string_view PSYCHE_MD;

// A fresh path value for the source tree; callers join relative paths onto it.
inline std::filesystem::path project_root() { return std::filesystem::path(KIV_SOURCE_DIR); }

}  // namespace kivtest
