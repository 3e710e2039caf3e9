// The one-perch phases: six senders and two pollers of one perch, rounds
// held and released together, with senders or pollers killed, or a poller
// killed behind its full pipe, and the end every phase shares.
#pragma once

#include "soak_workload.h"

namespace kivtest::soak {

struct OnePerchPlan {
  const char* name;
  bool kill_senders = false;
  bool kill_pollers = false;
  bool fill_reader = false;
  bool forced_poll_steps = false;
};

class OnePerchWorkload : public Workload {
 public:
  explicit constexpr OnePerchWorkload(OnePerchPlan plan) : plan_(plan) {}
  std::string name() const override { return plan_.name; }
  void generate(PhaseRun& run) const override;
  std::vector<std::string> report_lines(const History& history, std::size_t phase) const override;

 private:
  OnePerchPlan plan_;
};

}  // namespace kivtest::soak
