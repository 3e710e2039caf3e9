// A workload of the soak: one way agents meet through the tool, as a
// generator of operations and a checker of the history they leave.
//
// How a scenario plugs in:
//   1. A file of its own, soak_<scenario>.cpp, defines a class derived from
//      Workload: its name (the report's phase line and the JUnit test case),
//      when it runs and its share of the run's time, its generator (calls
//      through PhaseRun, which records every operation with its outcome:
//      ok, refused, or unknown because the soak killed it), its checker (a
//      pure function of the history, testable on hand-written histories,
//      adding violations of its own phase) and its report lines.
//   2. One line in soak_workloads.cpp's list names it.
// Every operation a workload records is judged by the message rules
// (check_messages: lost, torn, never sent, corrupted, handed over twice,
// misrouted, send failed) whatever the workload; its own checker adds only
// what its scenario promises beyond them. Bodies name their target and
// sender (soak_body.h), so a checker can tell a misrouted message or a
// wrong sender from the body alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "soak_history.h"

namespace kivtest::soak {

class PhaseRun;

// One broken promise: its kind names it in the report ("lost"), its text
// names the message and the calls; the indexes point into the history.
struct Violation {
  std::string kind;
  std::size_t phase = 0;
  std::string what;
  std::vector<std::size_t> sends;
  std::vector<std::size_t> polls;
  std::vector<std::size_t> calls;
};

enum class Schedule {
  First,   // before every other workload, within a small bound (contract probes)
  InTurn,  // one after the other, each for its share of the run's time
  Beside   // on a thread of its own through the whole run, on perches of its own
};

class Workload {
 public:
  virtual ~Workload() = default;

  virtual std::string name() const = 0;
  virtual Schedule schedule() const { return Schedule::InTurn; }
  // Its weight among the InTurn workloads: 1 is an equal share.
  virtual double share() const { return 1.0; }

  // Runs its calls against the tool and records them through `run`. It
  // stops starting rounds at run.rounds_end(), ends its last step by
  // run.phase_end() where the tool lets it, and every wait it makes is
  // bounded by run.bound(). It never judges.
  virtual void generate(PhaseRun& run) const = 0;

  // Its own rules over the history for its phase `phase`, beyond the
  // message rules: a pure function.
  virtual void check(const History& history, std::size_t phase, std::vector<Violation>& found) const {
    static_cast<void>(history);
    static_cast<void>(phase);
    static_cast<void>(found);
  }

  // Lines the report prints under its phase line: counts of its own.
  virtual std::vector<std::string> report_lines(const History& history, std::size_t phase) const {
    static_cast<void>(history);
    static_cast<void>(phase);
    return {};
  }
};

// Every workload, in the order the report lists them (soak_workloads.cpp).
const std::vector<const Workload*>& registered_workloads();

// The workload of that name; nullptr when none is registered.
const Workload* find_workload(std::string_view name);

}  // namespace kivtest::soak
