// Self-tests of the soak mode: the suite's soak run against stand-in tools
// that each break the promise in one way under concurrency (and two that
// keep it, one of another design), with fixed seeds; each fault must be
// named, in the phase whose forced interleaving exposes it, in every run.
#include <filesystem>
#include <string>
#include <vector>

#include "selftest_harness.h"

namespace kivtest::selftest {
namespace {

struct SoakRow {
  std::string_view scenario;
  // The violation reported first ("lost"), or empty: the run must pass.
  std::string_view violation;
  // The phase whose forced interleaving catches it: failed in every run.
  std::string_view phase;
  // The body alphabet, and the seconds of each run: long enough for the
  // phase that catches it (times KIV_SOAK_SECONDS_SCALE in a sanitized build).
  std::string_view bodies = "bytes";
  int seconds = 4;
};

std::ostream& operator<<(std::ostream& out, const SoakRow& row) { return out << row.scenario; }

constexpr int kRuns = 2;

SuiteRun run_soak(std::string_view suite, std::string_view scenario, std::vector<std::string> args) {
  const std::string tmp = make_temp_dir("kiv_soak_selftest");
  Command command{std::string(suite)};
  for (auto& arg : args) command.arg(std::move(arg));
  command.env("TMPDIR", tmp)
      .env("FAULTY_KIV_SCENARIO", std::string(scenario))
      .env("FAULTY_KIV_REFERENCE", std::string(kReferenceKiv));
  const Output out = command.run();
  SuiteRun run{out.status.code_or_minus_one(), out.out, out.err, false};
  std::filesystem::remove_all(tmp);
  return run;
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class SoakStandIn : public testing::TestWithParam<SoakRow> {};

TEST_P(SoakStandIn, IsJudgedByItsFaultInEveryRun) {
  const SoakRow& row = GetParam();
  const SuiteRun run = run_soak(kFaultySuite, row.scenario,
                                {"--soak", std::to_string(row.seconds * KIV_SOAK_SECONDS_SCALE), "--seed", "7", "--bodies", std::string(row.bodies),
                                 "--repeat", std::to_string(kRuns)});
  SCOPED_TRACE(run.report + run.errors);
  if (row.violation.empty()) {
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.report.find("caught in 0 of " + std::to_string(kRuns) + " runs"), std::string::npos);
    return;
  }
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.report.find("---- " + std::string(row.violation) + " (phase "), std::string::npos);
  EXPECT_EQ(count_of(run.report, "phase " + std::string(row.phase) + " ... FAILED"), kRuns);
  EXPECT_NE(run.report.find("caught in " + std::to_string(kRuns) + " of " + std::to_string(kRuns) + " runs"),
            std::string::npos);
}

const SoakRow kRows[] = {
    // The correct stand-ins (a shell tool, some 100 times slower than a
    // compiled one) get runs of 10 s: at 4 s a sanitized suite on a busy
    // machine left a scenario's polls too little time for what it had sent.
    SoakRow{"soak_correct", "", "", "bytes", 10},
    // Text bodies, and a stop that removes the perch with its
    // messages: another design, as correct.
    SoakRow{"soak_correct_other_design", "", "", "text", 10},
    // Two poll --once started on one pending batch.
    SoakRow{"soak_poll_no_claim", "handed over twice", "calm"},
    // Held senders killed: what they wrote stays in the inbox.
    SoakRow{"soak_deliver_in_place", "torn", "senders killed"},
    // A round's senders released at once.
    SoakRow{"soak_names_by_clock", "lost", "calm"},
    // Held senders killed after SENT.
    SoakRow{"soak_sent_before_body", "lost", "senders killed"},
    // A message arriving while a held poller prints its batch.
    SoakRow{"soak_poll_deletes_relisted", "lost", "calm"},
    // The probes of the interface before the phases.
    SoakRow{"soak_contract_resume_by_state", "contract", "contract probes"},
    SoakRow{"soak_contract_commune_one_word", "contract", "contract probes"},
    // A poller watched with only deferred messages pending;
    // a run long enough that its first watch is the whole 5 s
    // however long the contract probes before it take.
    SoakRow{"soak_deferred_late", "woken by a deferred send", "deferred messages", "bytes", 16},
    // The kiv of another design (text bodies in JSON records,
    // a stop that removes the perch, pollers that claim one
    // message at a time), and that kiv with one fault each
    // where agents meet. A slow tool: runs of 16 s give each
    // scenario its rounds also on a machine busy with other
    // tests (at 8 s a loaded machine left a scenario's one
    // round cut short).
    SoakRow{"other_design", "", "", "text", 16},
    // Sub-agent starts of one parent released together.
    SoakRow{"soak_counter_unlocked", "worker id shared", "sub-agents started together", "text", 16},
    // setup and poll --setup of a perch whose holder has ended,
    // with messages pending in it.
    SoakRow{"soak_stale_setup_wipes", "lost", "a perch whose holder has ended", "text", 16},
    // A poller whose reader left, more pending than a pipe holds.
    SoakRow{"soak_drain_into_closed_pipe", "lost", "readers that leave", "text", 16},
    // The mesh's replies, each perch to a last sender of its own.
    SoakRow{"soak_reply_shared_last_sender", "misrouted", "mesh", "text", 16},
    // The parent's calls without its id after its sub-agents
    // polled their workers with its session.
    SoakRow{"soak_session_taken_by_subagent", "sender wrong", "sessions", "text", 16},
};

// A sanitized suite is several times slower, and a shell stand-in some 100
// times slower than a compiled tool: together they leave the correct shell
// stand-ins' phases too short to hand over what they were sent, which says
// nothing of the verdict. Those two pass in the plain builds; the faulty
// ones, the kiv of another design and the reference run in every build.
std::vector<SoakRow> rows_for_this_build() {
  std::vector<SoakRow> rows;
  for (const SoakRow& row : kRows) {
    const bool correct_shell_stand_in = row.violation.empty() && row.scenario.starts_with("soak_correct");
    if (KIV_SOAK_SECONDS_SCALE == 1 || !correct_shell_stand_in) rows.push_back(row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Soak, SoakStandIn, testing::ValuesIn(rows_for_this_build()),
    [](const testing::TestParamInfo<SoakRow>& row) { return std::string(row.param.scenario); });

// A soak that cannot start is one clear error.
TEST(SoakStart, ToolThatCannotRunOrSetUpIsOneError) {
  struct Row {
    std::string_view suite, scenario, error;
  };
  for (const Row& row : {Row{kMissingToolSuite, "", "error: the soak cannot start: cannot run the tool: "},
                         Row{kFaultySuite, "always_fails", "error: the soak cannot start: the tool cannot set up a perch: "},
                         // Its setup never ends: the run still ends within its margin.
                         Row{kFaultySuite, "hang_setup", " did not end within 7 s; the soak killed it"}}) {
    const SuiteRun run = run_soak(row.suite, row.scenario, {"--soak", "2"});
    SCOPED_TRACE(run.report + run.errors);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.errors.find(row.error), std::string::npos);
    EXPECT_EQ(run.report.find("phase "), std::string::npos);
  }
}

}  // namespace
}  // namespace kivtest::selftest
