// The soak's engine: runs every registered workload (soak_workload.h)
// against the tool within the run's time and records one history for the
// checker. The workloads that come first run before the others; those that
// run beside the others start with them on threads of their own; the rest
// run in turn, each for its share of the time. It judges nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "soak_body.h"
#include "soak_history.h"
#include "soak_phase_run.h"

namespace kivtest::soak {

struct GeneratorSettings {
  std::chrono::seconds duration{30};
  std::uint64_t seed = 0;
  Alphabet alphabet = Alphabet::Text;
  // Called now and then from the generator's threads, for a status line.
  std::function<void(const Progress&)> progress;
  // Asked between steps: true ends the run early (an interrupt).
  std::function<bool()> stop_requested;
};

// The run ends within its duration and this margin whatever the tool does:
// every wait is cut at the hard bound, and calls still running are killed.
inline constexpr std::chrono::seconds kHardMargin{7};

// The tool cannot be started, or cannot set up a perch.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the soak in `home` (which the caller owns) and returns its history.
// Throws StartError when the run cannot start.
History run_generator(const std::filesystem::path& home, const GeneratorSettings& settings);

}  // namespace kivtest::soak
