// Contract probes, before the phases: the promises of the tool's command
// line that one example each checks elsewhere, probed with a few more
// (other ids, other arguments, a home with a bystander in it). A broken
// promise is a "contract" violation.
#pragma once

#include "soak_workload.h"

namespace kivtest::soak {

class ContractWorkload : public Workload {
 public:
  std::string name() const override { return "contract probes"; }
  Schedule schedule() const override { return Schedule::First; }
  void generate(PhaseRun& run) const override;
  void check(const History& history, std::size_t phase, std::vector<Violation>& found) const override;
  std::vector<std::string> report_lines(const History& history, std::size_t phase) const override;
};

}  // namespace kivtest::soak
