// The suite against a correct kiv of another design than the reference
// (other_kiv/kiv.py, run by the scenario other_design): text bodies kept in
// JSON records, a stop that removes the perch with its pending messages,
// pollers that claim one message at a time. Every test must pass in every
// run: the suite judges what any correct kiv does, not how ours does it.
#include <filesystem>
#include <sstream>
#include <string>

#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

constexpr int kRuns = 3;

Command other_design_suite(const std::string& tmp) {
  Command command{std::string(kFaultySuite)};
  command.env("TMPDIR", tmp)
      .env("FAULTY_KIV_SCENARIO", "other_design")
      .env("FAULTY_KIV_REFERENCE", std::string(kReferenceKiv));
  return command;
}

int listed_tests(const std::string& tmp) {
  Command list = other_design_suite(tmp);
  const Output out = list.arg("--list").run();
  std::istringstream lines(out.out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += !line.empty();
  return count;
}

TEST(OtherDesign, PassesEveryTestInEveryRun) {
  const std::string tmp = make_temp_dir("kiv_other_design");
  const int tests = listed_tests(tmp);
  ASSERT_GT(tests, 0);
  Command suite = other_design_suite(tmp);
  suite.arg("--repeat").arg(std::to_string(kRuns)).arg("--test-threads").arg("8");
  const Output out = suite.run();
  SCOPED_TRACE(out.out + out.err);
  EXPECT_EQ(out.status.code_or_minus_one(), 0);
  EXPECT_NE(out.out.find("result: " + std::to_string(tests * kRuns) + " passed, 0 failed in " +
                         std::to_string(kRuns) + " runs"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the suite left files in its temporary directory";
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace kivtest::selftest
