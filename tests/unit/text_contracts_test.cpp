/*
 * Runs the text contract checks against made-up input and compares the whole message each one
 * stops with. A check reports by throwing, so stop_message turns the outcome into a string and a
 * pass is compared just like a failure. The template cases start from one text that passes and
 * alter it, so that a verdict can be traced to the alteration. The skill file cases write files
 * into a scratch tree and run the check on that tree, sometimes several times as the files change.
 * One test instead compares the embedded PSYCHE_MD with its source file.
 */
#include "checks/text_contracts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "case/build_config.h"
#include "checks/check.h"
#include "home/home.h"
#include "process/subprocess.h"

namespace kivtest {
namespace {

namespace fs = std::filesystem;

// Stands in for a message when nothing was thrown, so it must differ from every message a check
// can stop with.
constexpr std::string_view kPassed = "<passed>";

// Catches TestFailure alone: any other exception leaves this function and fails the running test
// instead of being taken for a verdict.
std::string stop_message(const std::function<void()>& check) {
  try {
    check();
  } catch (const TestFailure& failure) {
    return failure.message();
  }
  return std::string(kPassed);
}

std::string absorption_verdict(std::string_view text) {
  return stop_message([&] { check_psyche_absorption_section(text); });
}

std::string project_write_verdict(std::string_view text) {
  return stop_message([&] { check_psyche_forbids_project_writes(text); });
}

// A template that meets every contract. Each searched text stands where the
// real template puts it; the encoding contract line is the one most cases vary.
constexpr std::string_view kEncodingLine =
    "5. **Encoding assumption (25.3-03, Plan 03 encoding contract).** The EVENT body is in DECODED form.\r\n";

// This text names the bare tag and, apart from it, the words "name= attribute", yet has to pass: a
// check that looked for name= by itself would reject it.
std::string psyche_template(std::string_view encoding_line = kEncodingLine) {
  return std::string(
             "<output_envelope>\r\n"
             "Wrap project-scoped context in <project-context></project-context>; it never carries a name= attribute.\r\n"
             "</output_envelope>\r\n\r\n"
             "<absorption>\r\n"
             "## Absorbing inbound two-slice envelopes (25.3-02)\r\n"
             "4. **YRT routes; you emit.** Do NOT issue Write tool calls to `projects/...` paths.\r\n") +
         std::string(encoding_line) + "</absorption>\r\n";
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // Finds the first occurrence only, so `from` must be long enough to occur once. A `from` that is
  // absent fails the test, as the case would otherwise run on the unaltered template.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws out_of_range at npos; with this guard the remaining cases still
  // run.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string with_lf_line_ends(std::string text) {
  std::string lf;
  for (char c : text) {
    if (c != '\r') lf += c;
  }
  return lf;
}

// The expected messages are written out in full, so a change of wording in a check has to be made
// here as well.
constexpr std::string_view kMissingSection = "psyche.md must have <absorption> section (25.3-02 Plan 02)";
constexpr std::string_view kMissingTitle = "psyche.md <absorption> section title missing";
constexpr std::string_view kMissingRouting = "psyche.md must teach 'YRT routes' phrasing (codex HIGH)";
constexpr std::string_view kNamedTag = "Option A locked: no name= attr allowed in psyche.md";
constexpr std::string_view kMissingEncoding = "psyche.md must reference Plan 03 encoding contract (DECODED at LLM-stdin)";
constexpr std::string_view kMissingWriteBan = "psyche.md must forbid LLM Write to projects/... paths (D-E-06)";

TEST(PsycheTemplate, CompleteTemplatePassesWithEitherLineEnd) {
  EXPECT_EQ(absorption_verdict(psyche_template()), kPassed);
  EXPECT_EQ(project_write_verdict(psyche_template()), kPassed);
  EXPECT_EQ(absorption_verdict(with_lf_line_ends(psyche_template())), kPassed);
  EXPECT_EQ(project_write_verdict(with_lf_line_ends(psyche_template())), kPassed);
}

TEST(PsycheTemplate, EmbeddedTemplateIsTheSourceFileByteForByte) {
  const UniqueFd fd(::open((project_root() / "src/psyche/psyche.md").c_str(), O_RDONLY | O_CLOEXEC));
  // Stops the test here, so that a file that did not open is not read.
  ASSERT_TRUE(fd);
  // No line ends are converted before comparing: a CRLF turned into LF on one side alone fails.
  EXPECT_EQ(read_to_end(fd.get()), PSYCHE_MD);
}

// The order shows where a text breaks several rules at once: with every required text gone the
// section is reported, and a named tag is reported ahead of a missing encoding contract.
TEST(PsycheTemplate, EachCheckFailsWithItsOwnMessageInOrder) {
  struct Case {
    const char* what;
    std::string text;
    std::string_view message;
  };
  const std::string good = psyche_template();
  // The searches are for plain substrings, case included. The closing tag does not count as the
  // section tag, since "</absorption>" does not contain "<absorption>". Any one of "25.3-03",
  // "DECODED" and "encoding contract" meets the encoding rule; kEncodingLine holds all three, so
  // the missing case takes out the whole line.
  const Case cases[] = {
      {"nothing at all: the first message only", "", kMissingSection},
      {"every required text missing",
       replaced(replaced(replaced(replaced(good, "<absorption>", "<absorb>"), "Absorbing inbound", "Taking in"),
                         "YRT routes", "kiv routes"),
                kEncodingLine, ""),
       kMissingSection},
      {"no section tag", replaced(good, "<absorption>", "<absorption >"), kMissingSection},
      {"section tag in other capitals", replaced(good, "<absorption>", "<Absorption>"), kMissingSection},
      {"section tag in running text only", replaced(good, "<absorption>\r\n", "Mind the <absorption> rules.\r\n"), kPassed},
      {"no title", replaced(good, "Absorbing inbound two-slice", "Absorbing inbound two slice"), kMissingTitle},
      {"no routing phrase", replaced(good, "YRT routes", "The tool routes"), kMissingRouting},
      {"routing phrase in other capitals", replaced(good, "YRT routes", "yrt routes"), kMissingRouting},
      {"named tag inside an example of what not to do",
       replaced(good, "</absorption>", "Never write:\r\n```\r\n<project-context name=\"kiv\">\r\n```\r\n</absorption>"),
       kNamedTag},
      {"named tag checked before the encoding contract",
       replaced(replaced(good, kEncodingLine, ""), "</absorption>", "<project-context name=x>"), kNamedTag},
      {"two spaces before the attribute", replaced(good, "</absorption>", "<project-context  name=x>"), kPassed},
      {"no encoding contract", replaced(good, kEncodingLine, ""), kMissingEncoding},
      {"25.3-03 alone", replaced(good, kEncodingLine, "Rule 5 (25.3-03).\r\n"), kPassed},
      {"DECODED alone", replaced(good, kEncodingLine, "Bodies arrive DECODED.\r\n"), kPassed},
      {"encoding contract alone", replaced(good, kEncodingLine, "See the encoding contract.\r\n"), kPassed},
      {"decoded and Encoding Contract in other capitals",
       replaced(good, kEncodingLine, "Bodies arrive decoded; see the Encoding Contract.\r\n"), kMissingEncoding},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absorption_verdict(c.text), c.message) << c.what;
    // Line ends are stripped after the replacements, because some searched texts, kEncodingLine
    // among them, contain \r\n and would not be found in an LF template.
    EXPECT_EQ(absorption_verdict(with_lf_line_ends(c.text)), c.message) << c.what << " (LF)";
  }
}

TEST(PsycheTemplate, WriteBanNeedsTheExactPhraseWithItsBacktick) {
  const std::string good = psyche_template();
  // The phrase alone passes, so this check asks for nothing else of the template.
  EXPECT_EQ(project_write_verdict("Do NOT issue Write tool calls to `projects/"), kPassed);
  EXPECT_EQ(project_write_verdict(""), kMissingWriteBan);
  EXPECT_EQ(project_write_verdict(replaced(good, "`projects/", "projects/")), kMissingWriteBan);
  EXPECT_EQ(project_write_verdict(replaced(good, "`projects/", "`projects\\")), kMissingWriteBan);
  EXPECT_EQ(project_write_verdict(replaced(good, "Do NOT", "Do not")), kMissingWriteBan);
  // A line break inside the phrase defeats the search, so rewrapping that sentence in the template
  // would fail the check.
  EXPECT_EQ(project_write_verdict(replaced(good, "tool calls", "tool\r\ncalls")), kMissingWriteBan);
}

// A scratch source tree holding the skill files that a case writes.
class SkillFiles : public testing::Test {
 protected:
  TestHome root_ = make_home();  // any fresh directory will do

  // Writing the same path again replaces the earlier content; cases rely on this to change one
  // file between two verdicts.
  void write_skill(std::string_view relative, std::string_view content) {
    const fs::path file = root_.path() / relative;
    create_dirs(file.parent_path());
    write_file(file, content);
  }

  std::string verdict() {
    return stop_message([&] { check_skill_files(root_.path()); });
  }
};

constexpr std::string_view kCommuneNamed = "Option A locked: no name= attr allowed in commune.md (cycle-3 MEDIUM)";
constexpr std::string_view kSignoffNamed = "Option A locked: no name= attr allowed in signoff/SKILL.md (cycle-3 MEDIUM)";
constexpr std::string_view kNamedEnvelope = "Send <project-context name=\"kiv\">notes</project-context>.";

TEST_F(SkillFiles, EmptyFilesAndBareTagsPass) {
  write_skill(kCommuneSkill, "");
  write_skill(kSignoffSkill, "");
  EXPECT_EQ(verdict(), kPassed);
  write_skill(kCommuneSkill, "<project-context>notes</project-context> and name= elsewhere\r\n");
  // A line break between tag and attribute is not taken for a named tag, although it is one in
  // markup: the search is for the form with a single space.
  write_skill(kSignoffSkill, "<project-context\r\nname=\"kiv\">");
  EXPECT_EQ(verdict(), kPassed);
}

TEST_F(SkillFiles, MissingCommuneSkillIsReportedFirst) {
  EXPECT_EQ(verdict(), "commune.md must exist: cannot read " + (root_.path() / kCommuneSkill).string() + ": No such file or directory (errno 2)");
  // The second file now breaks the tag rule, but the unreadable first file still decides the
  // message.
  write_skill(kSignoffSkill, kNamedEnvelope);
  EXPECT_EQ(verdict(), "commune.md must exist: cannot read " + (root_.path() / kCommuneSkill).string() + ": No such file or directory (errno 2)");
}

TEST_F(SkillFiles, BothFilesAreReadBeforeEitherIsSearched) {
  // If each file were searched right after it was read, this tag would be reported in place of the
  // missing second file.
  write_skill(kCommuneSkill, kNamedEnvelope);
  EXPECT_EQ(verdict(), "signoff/SKILL.md must exist: cannot read " + (root_.path() / kSignoffSkill).string() + ": No such file or directory (errno 2)");
}

TEST_F(SkillFiles, NamedTagIsReportedForTheFirstFileThatHasIt) {
  write_skill(kCommuneSkill, kNamedEnvelope);
  write_skill(kSignoffSkill, kNamedEnvelope);
  EXPECT_EQ(verdict(), kCommuneNamed);
  // Clearing the first file uncovers the second one's message, which shows that both are searched.
  write_skill(kCommuneSkill, "bare only");
  EXPECT_EQ(verdict(), kSignoffNamed);
}

TEST_F(SkillFiles, FileThatCannotBeReadAsUtf8TextFailsTheReadStep) {
  // The file not under test is kept empty, so that only the other one can fail.
  write_skill(kSignoffSkill, "");
  // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends right after it.
  write_skill(kCommuneSkill, "Latin-1 caf\xE9");
  EXPECT_EQ(verdict(), "commune.md must exist: stream did not contain valid UTF-8");
  write_skill(kCommuneSkill, "");
  // EF BB BF is a valid byte order mark; what fails is the final C3, which needs one more byte.
  write_skill(kSignoffSkill, "\xEF\xBB\xBF ok, then \xC3");
  EXPECT_EQ(verdict(), "signoff/SKILL.md must exist: stream did not contain valid UTF-8");
  fs::remove(root_.path() / kSignoffSkill);
  // A directory at the file's path exists but cannot be read as a file, so the message carries
  // EISDIR, not ENOENT.
  create_dirs(root_.path() / kSignoffSkill);
  EXPECT_EQ(verdict(), "signoff/SKILL.md must exist: cannot read " + (root_.path() / kSignoffSkill).string() + ": Is a directory (errno 21)");
}

}  // namespace
}  // namespace kivtest
