#include "text_contracts.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include "check.h"
#include "file_io.h"
#include "process/subprocess.h"
#include "text/utf8.h"

namespace kivtest {
namespace fs = std::filesystem;
namespace {

// The project-context envelope is always bare; the tool resolves the project.
constexpr std::string_view kNamedProjectContextTag = "<project-context name=";

// Any one of these shows that the template states the encoding contract.
constexpr std::array<std::string_view, 3> kEncodingContractTexts = {"25.3-03", "DECODED", "encoding contract"};

// The messages below are constant: none holds a "{}" for the searched text.
void require_text(std::string_view text, std::string_view needle, std::string_view message) {
  check_contains(text, needle, message);
}

void forbid_text(std::string_view text, std::string_view needle, std::string_view message) {
  check_not_contains(text, needle, message);
}

// The whole file as UTF-8 text; otherwise the test stops with `message`, a
// colon and the reason, which names the file.
std::string read_text_file(const fs::path& file, std::string_view message) {
  const auto stop = [&](std::error_code error) {
    fail(std::string(message) + ": cannot read " + path_bytes(file) + ": " + describe_error(error));
  };
  std::string text;
  if (const std::error_code error = read_file_bytes(file, text)) stop(error);
  if (!is_valid_utf8(text)) fail(std::string(message) + ": stream did not contain valid UTF-8");
  return text;
}

}  // namespace

void check_psyche_absorption_section(std::string_view text) {
  require_text(text, "<absorption>", "psyche.md must have <absorption> section (25.3-02 Plan 02)");
  require_text(text, "Absorbing inbound two-slice envelopes", "psyche.md <absorption> section title missing");
  require_text(text, "YRT routes", "psyche.md must teach 'YRT routes' phrasing (codex HIGH)");
  forbid_text(text, kNamedProjectContextTag, "Option A locked: no name= attr allowed in psyche.md");
  const bool states_contract = std::any_of(kEncodingContractTexts.begin(), kEncodingContractTexts.end(),
                                           [&](std::string_view needle) { return text.find(needle) != text.npos; });
  if (!states_contract) fail("psyche.md must reference Plan 03 encoding contract (DECODED at LLM-stdin)");
}

void check_psyche_forbids_project_writes(std::string_view text) {
  require_text(text, "Do NOT issue Write tool calls to `projects/",
               "psyche.md must forbid LLM Write to projects/... paths (D-E-06)");
}

void check_skill_files(const fs::path& root) {
  const std::string commune = read_text_file(root / kCommuneSkill, "commune.md must exist");
  const std::string signoff = read_text_file(root / kSignoffSkill, "signoff/SKILL.md must exist");
  forbid_text(commune, kNamedProjectContextTag, "Option A locked: no name= attr allowed in commune.md (cycle-3 MEDIUM)");
  forbid_text(signoff, kNamedProjectContextTag,
              "Option A locked: no name= attr allowed in signoff/SKILL.md (cycle-3 MEDIUM)");
}

}  // namespace kivtest
