// The text contracts of the tool's source tree: what its Psyche prompt
// template must and must not say, and the skill files' ban on a named
// project-context tag. Each check takes the text or tree to examine, so the
// same checks serve the embedded template, the real tree and test inputs.
// Every search is an exact, case-sensitive substring search; the first
// failed check stops the test with its fixed message.
#pragma once

#include <filesystem>
#include <string_view>

namespace kivtest {

// Relative to the source tree, as the tree spells them.
inline constexpr std::string_view kCommuneSkill = "plugin/yrt/skills/commune/commune.md";
inline constexpr std::string_view kSignoffSkill = "plugin/yrt/skills/signoff/SKILL.md";

// The absorption section, its title, the routing phrase, the bare
// project-context tag and the encoding contract, checked in that order.
void check_psyche_absorption_section(std::string_view text);

// The template forbids the Psyche to write project files itself.
void check_psyche_forbids_project_writes(std::string_view text);

// Reads both skill files under `root` (each must exist and be valid UTF-8)
// before searching either for a named project-context tag.
void check_skill_files(const std::filesystem::path& root);

}  // namespace kivtest
