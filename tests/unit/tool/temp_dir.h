// A scratch directory for one test, removed with everything in it, and
// opened as a data room for the tests of the room itself.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "data_room.h"

namespace kiv::testing {

class TempDir {
 public:
  // A fresh directory under `base` with a random name; create_directory
  // fails on a name that exists, so two tests never share one.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("kiv-tool-test-" + std::to_string(random() % 1'000'000'000'000ULL));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists), "no fresh scratch directory");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // This directory opened as a data room.
  RoomDir room() const { return *RoomDir::open_root(path_, false); }

 private:
  std::filesystem::path path_;
};

}  // namespace kiv::testing
