// How a phase ends on a perch, the same for every workload that polls one:
// its running pollers get a few seconds after the last SENT to hand over
// what was sent; then `stop`; then `poll <perch> --setup --once` must end
// with one normal message delivered once the perch is set up again. What
// stays pending after the stop is the tool's business (its `stop` may keep
// the perch or remove it with its messages).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "soak_phase_run.h"

namespace kivtest::soak {

struct PhaseEnd {
  std::string perch;
  // Keeps the phase's pollers serviced for a moment (records the ended
  // ones, starts them again): called while the soak waits.
  std::function<void()> service;
  // The messages whose end marker the phase's pollers have printed so far.
  std::function<std::set<MessageKey>()> handed_over;
  // The messages that must be handed over before the stop: SENT, and not
  // a deferred one that no later normal message woke.
  std::set<MessageKey> expected;
  long long last_sent_ms = 0;
  // Records the phase's pollers once the stop has been asked for, after
  // giving each `wait` to end (then killing it).
  std::function<void(std::chrono::milliseconds wait)> stop_pollers;
};

void end_phase(PhaseRun& run, const PhaseEnd& end);

// How long after the last SENT the running pollers get to hand it over.
inline constexpr std::chrono::milliseconds kHandOverBound{3000};

}  // namespace kivtest::soak
