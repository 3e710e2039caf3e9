// Isolated test homes and the perch fixtures written into them; the command
// builder that runs the tool in one is in kiv_command.h.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivtest {

// Sole owner of one fresh temporary directory; removes it, recursively and
// ignoring failures, when released.
class TestHome {
 public:
  explicit TestHome(std::filesystem::path path);
  TestHome(TestHome&& other) noexcept;
  TestHome& operator=(TestHome&&) = delete;
  TestHome(const TestHome&) = delete;
  ~TestHome();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  // Exceptions in flight when the home was made: more at its release means
  // the test is failing, and the home is listed for the report first.
  int exceptions_at_start_;
};

// The Claude settings text for a tool path: backslashes become forward
// slashes, nothing else changes.
std::string claude_settings(std::string_view kiv_bin);

// A fresh home seeded with the Claude host's settings files.
TestHome make_home();

// A complete live listener perch held by the suite's own process.
void make_listener_perch(const std::filesystem::path& home, std::string_view id);

}  // namespace kivtest
