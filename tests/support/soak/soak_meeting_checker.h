// The judge of the scenarios of many perches: a pure function of a
// MeetingHistory. Beside the promises of one perch (every message reported
// SENT or REPLIED is handed over whole, once, unless a killed poller or a
// reader that left explains a copy; nothing is handed over that was not
// sent) it holds the tool to what no correct messaging tool can do
// otherwise where agents meet: a message is handed over by the perch it was
// sent to and names the sender it was sent by; two sub-agents never share a
// worker id; a worker the hook printed takes messages while its parent
// lives; a poller whose reader left ends, and what the closed pipe cannot
// have swallowed stays for the next poller.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "soak_checker.h"
#include "soak_meeting_history.h"

namespace kivtest::soak {

// What a closed pipe may have swallowed beyond the message being written:
// one pipe buffer (Linux's default).
inline constexpr std::size_t kPipeBuffer = 64 * 1024;

struct MeetingViolation {
  std::string kind;  // "lost", "misrouted", "sender wrong", "worker id shared", ...
  std::size_t phase = 0;
  std::string what;                // one line naming the message and the calls
  std::vector<std::size_t> sends;  // indexes into base.sends
  std::vector<std::size_t> polls;  // indexes into base.polls
  std::vector<std::size_t> calls;  // indexes into calls
};

struct MeetingVerdict {
  std::vector<MeetingViolation> violations;
  std::vector<PhaseCounts> phases;  // one per base.phases
  std::vector<std::size_t> swallowed;  // per phase: messages a closed pipe explains
  bool passed() const { return violations.empty(); }
};

MeetingVerdict check_meetings(const MeetingHistory& history);

// The worker ids a hook printed on standard error ("WORKER:<id>" lines).
std::vector<std::string> printed_workers(const std::string& err);

}  // namespace kivtest::soak
