// How a soak run is told: its seed and the command that replays it, a line
// per phase with its counts, the notes of skipped waits, the first
// violations with the calls involved (pasteable) and the home as it was
// left; and the JUnit document, a test case per phase.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "soak_checker.h"
#include "soak_history.h"

namespace kivtest::soak {

// Violations shown in full; the rest are counted.
inline constexpr std::size_t kViolationsShown = 5;

struct RunFacts {
  std::uint64_t seed = 0;
  std::string bodies;  // the alphabet's name
  std::string replay;  // the command line that runs it again
  std::chrono::nanoseconds duration{0};
  std::string home_listing;  // taken when the run failed
};

void print_run(std::ostream& out, const History& history, const Verdict& verdict, const RunFacts& facts);

// <testsuite> for run `run` of `runs`: a test case per phase, failed by its
// violations. The suite's name stays the same from seed to seed (the seed
// is a property), as the suite's own report names its runs.
std::string junit_suite(const History& history, const Verdict& verdict, const RunFacts& facts, std::size_t run,
                        std::size_t runs);

// The counts a JUnit document's root carries, summed over its runs.
struct JunitTotals {
  std::size_t tests = 0, failures = 0;
  std::chrono::nanoseconds time{0};
  void add(const History& history, const Verdict& verdict, std::chrono::nanoseconds duration);
};

// The whole document around its suites.
std::string junit_document(const JunitTotals& totals, const std::string& suites);

// The environment variables that change how a tool buffers its output, as
// set for this run ("PYTHONUNBUFFERED=1"); empty when none is.
std::string buffering_environment();

}  // namespace kivtest::soak
