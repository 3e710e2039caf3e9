/*
 * Words the notes on which tool the suite tests and how to build it for another, and checks
 * whether that tool can be run. Both notes take their build commands from one helper, so the two
 * agree.
 */
#include "runner_tool_note.h"

#include <filesystem>
#include <system_error>

namespace kivtest {
namespace {

// The configure and build steps that make a suite for `tool`.
std::string rebuild_commands(std::string_view tool, std::string_view indent) {
  return std::string(indent) + "cmake --preset dev -DKIV_BIN=" + std::string(tool) + "\n" + std::string(indent) +
         "cmake --build --preset dev --target native_kiv\n";
}

}  // namespace

std::string tool_under_test_help(std::string_view tool) {
  return "\nTool under test:\n  " + std::string(tool) +
         "\n  fixed when the suite was built; KIV_BIN in the environment is not read.\n"
         "  To test another kiv, configure the build with its absolute path and build\n"
         "  the suite again (make e2e then runs it):\n" +
         rebuild_commands("/path/to/kiv", "    ");
}

std::optional<std::string> environment_tool_note(std::string_view tool, const char* environment_value) {
  // An empty KIV_BIN counts as unset.
  if (environment_value == nullptr || *environment_value == '\0') return std::nullopt;
  const std::string_view asked = environment_value;
  if (asked == tool) return std::nullopt;
  std::error_code error;
  // Compares files, not spellings: a symbolic link or relative path to the same file brings no
  // note. With an error code passed in, a path that does not exist gives false instead of an
  // exception, and the note is made.
  if (std::filesystem::equivalent(asked, tool, error) && !error) return std::nullopt;
  return "note: KIV_BIN=" + std::string(asked) + " in the environment is not used: this suite tests " +
         std::string(tool) + ", fixed when it was built. To test " + std::string(asked) + ", build a suite for it:\n" +
         rebuild_commands(asked, "  ");
}

std::optional<std::string> tool_problem(const std::string& tool) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(tool, error);
  if (error) return error.message();
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  using std::filesystem::perms;
  constexpr perms kAnyExec = perms::owner_exec | perms::group_exec | perms::others_exec;
  // One execute bit of the three is enough, whoever it is for.
  if ((status.permissions() & kAnyExec) == perms::none) return "not executable";
  return std::nullopt;
}

}  // namespace kivtest
