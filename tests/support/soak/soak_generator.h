// The soak's generator: runs senders and pollers of one perch against the
// tool in phases, makes the risky moments coincide, and records a history
// for the checker. It judges nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "soak_history.h"

namespace kivtest::soak {

// The names of the phases, in the order they run.
inline constexpr const char* kPhaseNames[] = {"calm", "senders killed", "pollers killed", "poller killed with its reader full"};

struct Progress {
  std::string phase;
  std::chrono::seconds left{0};
  std::size_t sent = 0;
  std::size_t handed_over = 0;
};

struct GeneratorSettings {
  std::chrono::seconds duration{30};
  std::uint64_t seed = 0;
  // Called now and then from the generator's thread, for a status line.
  std::function<void(const Progress&)> progress;
  // Asked between steps: true ends the run early (an interrupt).
  std::function<bool()> stop_requested;
};

// The tool cannot be started, or cannot set up the soak's perch.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs the soak in `home` (which the caller owns) and returns its history.
// Throws StartError when the run cannot start.
History run_generator(const std::filesystem::path& home, const GeneratorSettings& settings);

}  // namespace kivtest::soak
