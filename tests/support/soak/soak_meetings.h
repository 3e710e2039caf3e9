// The soak's scenarios where agents meet: many perches, sub-agents started
// together, a perch whose holder has ended, readers that leave, doctor
// beside live workers, and a session's parent among its sub-agents. Each
// runs rounds that hold the risky calls and release them together, and
// records what happened into a MeetingHistory for soak_meeting_checker.h.
// It judges nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>

#include "soak_meeting_history.h"

namespace kivtest::soak {

enum class Meeting { Mesh, SubAgents, StaleSetup, ReadersLeave, DoctorBeside, Sessions };

inline constexpr Meeting kMeetings[] = {Meeting::Mesh,         Meeting::SubAgents,    Meeting::StaleSetup,
                                        Meeting::ReadersLeave, Meeting::DoctorBeside, Meeting::Sessions};

// The scenario's phase name: "mesh", "sub-agents started together", ...
const char* meeting_name(Meeting meeting);

struct MeetingRun {
  std::filesystem::path home;  // the soak's home, owned by the caller
  std::size_t phase = 0;       // the index its records carry
  std::chrono::steady_clock::time_point end;  // no new round starts after it
  // Makes each message's payload of `size` bytes.
  std::function<std::string(std::mt19937_64&, std::size_t)> payload;
  // Asked between rounds: true ends the scenario early (an interrupt).
  std::function<bool()> stop_requested;
};

struct MeetingFigures {
  std::size_t rounds = 0;
  std::size_t sends = 0;
};

// Runs one scenario and appends what it did to `history`. Throws
// std::system_error when the tool cannot be started.
MeetingFigures run_meeting(Meeting meeting, const MeetingRun& run, std::mt19937_64& random, MeetingHistory& history);

}  // namespace kivtest::soak
