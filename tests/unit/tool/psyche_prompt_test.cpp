/*
 * Checks how the prompt text is filled in and how its template is laid out. The first two tests go
 * through build_prompt and fill_template, comparing the substituted text. The last walks the raw
 * template line by line with a stack of open tags, which yields both the nesting check and the
 * order of sections.
 */
#include "psyche/psyche_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psyche/psyche_template.h"
#include "text_pattern.h"

namespace kiv::psyche {
namespace {

TEST(PsychePrompt, BuiltPromptLeavesNoPlaceholder) {
  const std::string prompt = build_prompt("builder7", 450);
  EXPECT_EQ(prompt.find("{{"), std::string::npos);
  EXPECT_EQ(prompt.find("}}"), std::string::npos);
  EXPECT_NE(prompt.find("You are the Psyche of builder7."), std::string::npos);
  EXPECT_NE(prompt.find("- Your id: builder7-psyche\r\n"), std::string::npos);
  EXPECT_NE(prompt.find("- Pulse period: 450 seconds\r\n"), std::string::npos);
  EXPECT_NE(prompt.find("from=\"builder7-psyche\""), std::string::npos);
  EXPECT_NE(prompt.find("`agents/builder7/live_context.md`"), std::string::npos);
}

// Values are inserted as plain text: a self_id of {{period}} comes out unchanged rather than as
// 60. With three braces on each side, the inner two pairs form the placeholder and the outer ones
// stay, giving {a}.
TEST(PsychePrompt, FillsEveryPlaceholderInOnePass) {
  struct Case {
    const char* source;
    const char* self_id;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"{{self_id}}/{{psyche_id}}/{{period}}", "a", "a/a-psyche/60"},
      {"{{self_id}}{{self_id}}", "ab", "abab"},
      {"", "a", ""},
      {"no placeholders", "a", "no placeholders"},
      // Unknown or broken placeholders stay as written.
      {"{{other}} {{self_id", "a", "{{other}} {{self_id"},
      {"{{{self_id}}}", "a", "{a}"},
      // A value is never expanded again.
      {"{{self_id}}", "{{period}}", "{{period}}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_template(c.source, c.self_id, 60), c.expected) << "source: " << c.source;
  }
}

// Section tags stand alone on their lines (snake_case names; the envelope
// tags in examples use hyphens and are not sections). Top-level sections are
// separated by blank lines only.
TEST(PsycheTemplate, HasTheTenSectionsAndNineHandlersInOrderWithCrLfLines) {
  const std::string_view text = template_text;
  // The loop below visits only lines that end in LF, so this also ensures no unterminated last
  // line escapes the checks.
  ASSERT_TRUE(text.ends_with("\r\n"));
  constexpr std::string_view kSectionTag = "<(/?)([a-z_]+)>";
  std::vector<std::string> open_tags;
  std::vector<std::string> top_level;
  std::vector<std::string> handlers;
  std::size_t line_start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       line_start = lf + 1, lf = text.find('\n', line_start)) {
    // Testing lf > line_start first keeps lf - 1 within the current line, and within the text when
    // the first byte is LF.
    ASSERT_TRUE(lf > line_start && text[lf - 1] == '\r') << "bare LF at byte " << lf;
    const std::string line(text.substr(line_start, lf - 1 - line_start));
    // Group 1 is the slash of a closing tag, or empty for an opening one; group 2 is the name.
    const auto tag = kivtest::full_match_groups(line, kSectionTag);
    if (!tag) {
      EXPECT_TRUE(!open_tags.empty() || line.empty()) << "text outside any section: " << line;
      continue;
    }
    const std::string name = (*tag)[2];
    if ((*tag)[1].empty()) {
      if (open_tags.empty()) top_level.push_back(name);
      // Runs before the push, so a size of 1 means the tag sits directly inside handling; tags
      // nested deeper are not counted as handlers.
      if (open_tags.size() == 1 && open_tags.back() == "handling") handlers.push_back(name);
      open_tags.push_back(name);
    } else {
      // Must come before back(), which is undefined on an empty vector.
      ASSERT_FALSE(open_tags.empty()) << "unopened " << line;
      ASSERT_EQ(open_tags.back(), name);
      open_tags.pop_back();
    }
  }
  EXPECT_TRUE(open_tags.empty());
  EXPECT_EQ(top_level, (std::vector<std::string>{"identity", "tool_access", "rules",
                                                 "passive_context_protocol", "input",
                                                 "first_invocation", "handling",
                                                 "output_envelope", "absorption",
                                                 "context_save"}));
  EXPECT_EQ(handlers, (std::vector<std::string>{"commune", "echo_commune", "schedule_pulse",
                                                "pulse_trigger", "user_directive",
                                                "self_request", "other_agents", "init_signoff",
                                                "git_warning"}));
}

}  // namespace
}  // namespace kiv::psyche
