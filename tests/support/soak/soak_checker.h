// The soak's judge: a pure function of a history. It holds the tool to its
// promise (every message reported SENT is handed over whole; nothing is
// handed over that was not sent; a message handed over more than once needs
// a killed poller to explain each extra copy) and names the operations that
// break it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "soak_history.h"

namespace kivtest::soak {

enum class ViolationKind {
  Lost,           // SENT seen, never handed over whole
  Torn,           // a body handed over cut or mixed
  NeverSent,      // a body, or a begin marker, that no send wrote
  Corrupted,      // a whole body whose bytes differ from those sent
  Duplicated,     // handed over more often than killed pollers explain
  SendFailed,     // a sender not killed that did not exit 0 with SENT:<target>
  PollDidNotEnd,  // the phase's last poll --once did not end
};

// "lost", "torn", ...: the word a report names the violation by.
const char* violation_name(ViolationKind kind);

struct Violation {
  ViolationKind kind;
  std::size_t phase = 0;
  std::string what;                // one line naming the message and the calls
  std::vector<std::size_t> sends;  // indexes into History::sends
  std::vector<std::size_t> polls;  // indexes into History::polls
};

struct PhaseCounts {
  std::size_t sent = 0;                // sends that printed SENT
  std::size_t handed_over = 0;         // of them and the others, handed over whole at least once
  std::size_t duplicates_by_kill = 0;  // extra copies that a killed poller explains
  std::size_t senders_killed = 0;
  std::size_t pollers_killed = 0;
  std::size_t inversions = 0;  // a sender's message handed over after a later one, by one poller
};

struct Verdict {
  std::vector<Violation> violations;
  std::vector<PhaseCounts> phases;  // one per History::phases
  std::vector<std::string> inversions;  // the first few, described
  bool passed() const { return violations.empty(); }
};

Verdict check_history(const History& history);

}  // namespace kivtest::soak
