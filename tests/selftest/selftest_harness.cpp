/*
 * Runs one test of a suite executable under a chosen fault scenario and checks that the suite
 * passes or fails it as a table row says. expect_verdict drives the path: run_suite gives the
 * child a fresh TMPDIR, runs the command from suite_command, and returns exit code and output. The
 * failure text found in the report is then matched against a pattern built from the row.
 */
#include "selftest_harness.h"

#include <stdlib.h>

#include <filesystem>

#include "process/subprocess.h"
#include "report/failure_block.h"
#include "text_pattern.h"

namespace kivtest::selftest {
namespace fs = std::filesystem;

std::string make_temp_dir(std::string_view prefix) {
  std::string path = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place, so path holds the real directory name
  // afterwards.
  if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  return path;
}

Command suite_command(std::string_view suite, std::string_view scenario, std::string_view test_name,
                      const std::string& tmpdir, const SuiteOptions& options) {
  Command command{std::string(suite)};
  command.arg("--exact").arg(std::string(test_name));
  for (const auto& arg : options.args) command.arg(arg);
  command.env("TMPDIR", tmpdir)
      .env("FAULTY_KIV_SCENARIO", std::string(scenario))
      .env("FAULTY_KIV_REFERENCE", std::string(kReferenceKiv));
  for (const auto& [name, value] : options.env) command.env(name, value);
  return command;
}

SuiteRun run_suite(std::string_view suite, std::string_view scenario, std::string_view test_name,
                   const SuiteOptions& options) {
  const std::string tmp = make_temp_dir("kiv_selftest");
  const Output out = suite_command(suite, scenario, test_name, tmp, options).run();
  // The emptiness check has to come before remove_all, or leftovers could no longer be seen.
  SuiteRun run{out.status.code_or_minus_one(), out.out, out.err, !fs::is_empty(tmp)};
  fs::remove_all(tmp);
  return run;
}

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
  return out << scenario.scenario << " / " << scenario.test;
}

std::string scenario_name(const Scenario& scenario) {
  std::string name = std::string(scenario.scenario) + "__" + std::string(scenario.test);
  // gtest accepts only letters, digits and underscores in parameter names. Scenario "" with test
  // "native_setup" becomes "__native_setup".
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

namespace {

// Turns an expected message with "{ANY}" holes into a pattern.
std::string message_pattern(std::string_view expected) {
  std::string pattern;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hole = expected.find("{ANY}", pos);
    // Text between holes is escaped so that it matches literally. For "a{ANY}b" the hole is at 1,
    // "a" is added, pos becomes 6, and the next pass adds "b" and stops.
    pattern += escape_for_pattern(expected.substr(pos, hole == std::string_view::npos ? std::string_view::npos : hole - pos));
    if (hole == std::string_view::npos) break;
    // The class [\s\S] also matches newlines, so a hole may span several lines.
    pattern += R"([\s\S]*)";
    pos = hole + 5;
  }
  return pattern;
}

}  // namespace

void expect_verdict(const Scenario& row, std::string_view suite) {
  const SuiteRun run = run_suite(suite, row.scenario, row.test);
  SCOPED_TRACE(run.report + run.errors);
  EXPECT_FALSE(run.left_temporary_files) << "the suite left files in its temporary directory";
  const std::optional<std::string> message = extract_failure_message(run.report, row.test);
  if (!row.failure) {
    EXPECT_EQ(run.exit_code, 0) << "expected " << row.test << " to pass";
    // The streamed *message is evaluated only when the check fails, that is, when a message
    // exists.
    EXPECT_FALSE(message.has_value()) << *message;
    return;
  }
  EXPECT_EQ(run.exit_code, 1) << "expected " << row.test << " to fail";
  // ASSERT returns from this function on failure, which keeps the dereferences below from reaching
  // an empty optional.
  ASSERT_TRUE(message.has_value()) << "no failure reported for " << row.test;
  EXPECT_TRUE(full_match(*message, message_pattern(*row.failure)))
      << "failure message:\n" << *message << "\nexpected:\n" << *row.failure;
}

TEST_P(FaultyToolScenario, SuiteGivesTheExpectedVerdict) { expect_verdict(GetParam()); }

}  // namespace kivtest::selftest
