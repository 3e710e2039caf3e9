// Deferred messages: a poller with only deferred messages pending stays
// asleep under a long watch, and the next normal message wakes it and is
// handed over with them within 2 s. It runs beside the other phases, on a
// perch of its own.
#pragma once

#include "soak_workload.h"

namespace kivtest::soak {

class DeferredWorkload : public Workload {
 public:
  std::string name() const override { return "deferred messages"; }
  Schedule schedule() const override { return Schedule::Beside; }
  void generate(PhaseRun& run) const override;
  void check(const History& history, std::size_t phase, std::vector<Violation>& found) const override;
  std::vector<std::string> report_lines(const History& history, std::size_t phase) const override;
};

namespace violation {
inline constexpr const char* kWokenByDeferred = "woken by a deferred send";
inline constexpr const char* kNotWoken = "not woken by a normal send";
}  // namespace violation

// The label of the call that marks one watch: from its start to its end only
// deferred messages were pending and the poller had to stay asleep.
inline constexpr const char* kWatchLabel = "deferred watch";
// How long the wake may take after the normal send has ended.
inline constexpr long long kWakeBoundMs = 2000;

}  // namespace kivtest::soak
