// The soak's judge: a pure function of a history. Every operation any
// workload recorded is held to the message rules (every message reported
// SENT is handed over whole, to the perch it was sent to; nothing is handed
// over that was not sent; a message handed over more than once needs a
// killed poller to explain each extra copy); then each workload's own
// checker judges its phase (soak_workload.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "soak_history.h"
#include "soak_workload.h"

namespace kivtest::soak {

// The words a report names the message rules' violations by.
namespace violation {
inline constexpr const char* kLost = "lost";                  // SENT seen, never handed over whole
inline constexpr const char* kTorn = "torn";                  // a body handed over cut or mixed
inline constexpr const char* kNeverSent = "never sent";       // a body, or a begin marker, that no send wrote
inline constexpr const char* kCorrupted = "corrupted";        // a whole body whose bytes differ from those sent
inline constexpr const char* kDuplicated = "handed over twice";  // more often than killed pollers explain
inline constexpr const char* kMisrouted = "misrouted";        // handed over by a perch it was not sent to
inline constexpr const char* kSendFailed = "send failed";     // not killed, not refused NO_PERCH, no SENT
inline constexpr const char* kPollDidNotEnd = "poll did not end";  // a phase's last poll --once
inline constexpr const char* kContract = "contract";          // a promise of the tool's interface broken
}  // namespace violation

struct PhaseCounts {
  std::size_t sent = 0;                // sends that printed SENT
  std::size_t refused = 0;             // sends refused with NO_PERCH
  std::size_t handed_over = 0;         // of them and the others, handed over whole at least once
  std::size_t duplicates_by_kill = 0;  // extra copies that a killed poller explains
  std::size_t senders_killed = 0;
  std::size_t pollers_killed = 0;
  std::size_t inversions = 0;  // a sender's message handed over after a later one, by one poller
};

struct Verdict {
  std::vector<Violation> violations;
  std::vector<PhaseCounts> phases;      // one per History::phases
  std::vector<std::string> inversions;  // the first few, described
  bool passed() const { return violations.empty(); }
};

// The message rules alone, over every phase.
Verdict check_messages(const History& history);

// The message rules, then each phase's workload (found by its name).
Verdict check_history(const History& history);

std::string message_name(const std::string& sender, std::uint64_t number);

}  // namespace kivtest::soak
