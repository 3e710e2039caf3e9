/*
 * Runs the soak as often as the options ask and turns the outcomes into console text, an optional
 * JUnit report and an exit status. One run gives a home and settings to the generator, passes the
 * returned history to the checker, and hands history, verdict and run facts to the report
 * functions. The JUnit text, its totals and the exit status build up across runs, and the status
 * line has to be cleared before other text is printed.
 */
#include "soak.h"

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "home/home.h"
#include "home/home_listing.h"
#include "process/case_context.h"
#include "report/report_text.h"
#include "runner/runner_interrupt.h"
#include "soak_checker.h"
#include "soak_generator.h"
#include "soak_report.h"

namespace kivtest::soak {
namespace {

constexpr int kPassed = 0, kFailed = 1, kReportUnwritten = 3;

// Joins two 32-bit draws into one 64-bit number and keeps the remainder by a billion, so a seed
// has at most nine digits in the replay command.
std::uint64_t fresh_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32 | device()) % 1'000'000'000;
}

Alphabet alphabet_of(const RunnerOptions& options) {
  return options.soak_bodies == std::optional<std::string>("bytes") ? Alphabet::Bytes : Alphabet::Text;
}

// Needs options.soak to be set. The command names the seed of a single run and no repeat count:
// with first seed 100, run 3 is replayed by --seed 102.
std::string replay_command(const RunnerOptions& options, std::uint64_t seed) {
  return options.invoked_as + " --soak " + std::to_string(options.soak->count()) + " --seed " + std::to_string(seed) +
         " --bodies " + alphabet_name(alphabet_of(options));
}

// A status line on a terminal, rewritten in place.
class StatusLine {
 public:
  StatusLine(std::ostream& out, bool shown, std::size_t width) : out_(out), shown_(shown), width_(width) {}
  void show(const Progress& p) {
    if (!shown_) return;
    std::string line = "soak: " + p.phase + ", " + std::to_string(p.left.count()) + " s left, sent " +
                       std::to_string(p.sent) + ", handed over " + std::to_string(p.handed_over);
    // One column stays free so the terminal does not wrap, since a carriage return goes back only
    // to the start of the current row. Width 80 cuts a line of 80 or more characters to 79; width
    // 0 or 1 leaves it empty.
    if (line.size() + 1 > width_) line.resize(width_ > 1 ? width_ - 1 : 0);
    out_ << '\r' << line << "\x1b[K" << std::flush;
    drawn_ = true;
  }
  void clear() {
    if (drawn_) out_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& out_;
  bool shown_;
  std::size_t width_;
  bool drawn_ = false;
};

}  // namespace

int run_soak(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
  const std::uint64_t first_seed = options.seed ? *options.seed : fresh_seed();
  std::ofstream junit;
  // Opened before the first run, so a path that cannot be opened is told at once and not after the
  // whole soak.
  if (options.junit_path) {
    junit.open(*options.junit_path);
    if (!junit) {
      err << "error: cannot write the JUnit report: cannot open " << *options.junit_path << '\n';
      return kReportUnwritten;
    }
  }
  std::string junit_suites;
  JunitTotals junit_totals;
  out << "soak: " << options.tool << " for " << options.soak->count() << " s per run, " << options.repeat
      << " run(s), first seed " << first_seed << ", " << alphabet_name(alphabet_of(options)) << " bodies\n";
  if (const std::string env = buffering_environment(); !env.empty()) {
    out << "environment that changes output buffering: " << env << '\n';
  }
  StatusLine status(out, options.stdout_is_terminal, options.terminal_width);
  std::size_t caught = 0;
  int exit_status = kPassed;
  for (std::size_t run = 1; run <= options.repeat && interrupt_signal() == 0; ++run) {
    RunFacts facts;
    facts.seed = first_seed + run - 1;
    facts.replay = replay_command(options, facts.seed);
    facts.bodies = alphabet_name(alphabet_of(options));
    out << "\nrun " << run << " of " << options.repeat << ", seed " << facts.seed << " (replay: " << facts.replay
        << ")\n"
        << std::flush;
    TestContext context("soak");
    TestContext::Scope scope(context);
    const auto started = std::chrono::steady_clock::now();
    History history;
    Verdict verdict;
    {
      // The home lives for this block only, so a failed run's listing must be taken inside it. The
      // duration is read after the block and therefore includes the home's destruction.
      TestHome home = make_home();
      GeneratorSettings settings{.duration = *options.soak,
                                 .seed = facts.seed,
                                 .alphabet = alphabet_of(options),
                                 .progress = [&](const Progress& p) { status.show(p); },
                                 .stop_requested = [] { return interrupt_signal() != 0; }};
      try {
        history = run_generator(home.path(), settings);
      } catch (const StartError& error) {
        status.clear();
        err << "error: the soak cannot start: " << error.what() << '\n';
        return kFailed;
      }
      status.clear();
      verdict = check_history(history);
      if (!verdict.passed()) facts.home_listing = list_home(home.path());
    }
    facts.duration = std::chrono::steady_clock::now() - started;
    print_run(out, history, verdict, facts);
    junit_suites += junit_suite(history, verdict, facts, run - 1, options.repeat);
    junit_totals.add(history, verdict, facts.duration);
    if (!verdict.passed()) {
      ++caught;
      exit_status = kFailed;
    }
    out << "result: " << (verdict.passed() ? "ok" : "FAILED") << ", " << verdict.violations.size()
        << " violation(s) in " << history.sends.size() << " sends and " << history.polls.size() << " polls, "
        << kivtest::seconds_text(facts.duration) << " s\n"
        << std::flush;
  }
  if (options.repeat > 1) out << "\ncaught in " << caught << " of " << options.repeat << " runs\n";
  if (junit.is_open()) {
    junit << junit_document(junit_totals, junit_suites);
    junit.close();
    // Buffered text may reach the file only on close, so a write error such as a full disk can
    // first show here.
    if (!junit) {
      err << "error: cannot write the JUnit report to " << *options.junit_path << '\n';
      exit_status = kReportUnwritten;
    }
  }
  if (!out.flush()) exit_status = kReportUnwritten;
  // Later assignments win: an unwritten report replaces a failed run's 1 with 3, and a signal
  // replaces either, so signal 2 gives 130.
  if (const int signal = interrupt_signal()) exit_status = 128 + signal;
  return exit_status;
}

}  // namespace kivtest::soak
