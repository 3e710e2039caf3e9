#include "runner_tool_note.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kivtest {
namespace {

// The steps that make and run a suite for `tool`, in a build folder of its
// own: build/dev stays the reference kiv's, which make e2e and make test use.
std::string rebuild_commands(std::string_view tool, std::string_view indent) {
  const std::string at(indent);
  return at + "cmake --preset dev -B build/mine -DKIV_BIN=" + std::string(tool) + "\n" + at +
         "cmake --build build/mine --target native_kiv\n" + at + "build/mine/tests/native_kiv\n";
}

// Whether the file begins as a program the system starts does: a script's
// "#!", or the header of an ELF, Mach-O or Windows executable (a batch file
// is started through its interpreter). A script without "#!" is refused by
// the system ("Exec format error"); a file that cannot be read here is left
// for the start itself to judge.
bool starts_as_a_program(const std::string& tool) {
  std::string extension = std::filesystem::path(tool).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".bat" || extension == ".cmd") return true;
  std::ifstream in(tool, std::ios::binary);
  if (!in) return true;
  char bytes[4] = {};
  in.read(bytes, sizeof bytes);
  const std::string_view head(bytes, static_cast<std::size_t>(in.gcount()));
  constexpr std::array<std::string_view, 8> kHeaders = {
      "#!", "\x7f" "ELF", "MZ", "\xfe\xed\xfa\xce", "\xfe\xed\xfa\xcf", "\xce\xfa\xed\xfe", "\xcf\xfa\xed\xfe",
      "\xca\xfe\xba\xbe"};
  return std::any_of(kHeaders.begin(), kHeaders.end(), [&](std::string_view header) { return head.starts_with(header); });
}

}  // namespace

std::string tool_under_test_help(std::string_view tool) {
  return "\nTool under test:\n  " + std::string(tool) +
         "\n  fixed when the suite was built; KIV_BIN in the environment is not read.\n"
         "  To test another kiv, configure the build with its absolute path and build\n"
         "  a suite for it in a build folder of its own:\n" +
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
  if ((status.permissions() & kAnyExec) == perms::none) return "not executable";
  if (!starts_as_a_program(tool)) return std::make_error_code(std::errc::executable_format_error).message();
  return std::nullopt;
}

}  // namespace kivtest
