// What the soak's scenarios of many perches did and saw ("where agents
// meet"): the sends and polls of every perch, and the calls that are neither
// (sub-agent starts, set-ups, doctor runs), each with how it ended.
//
// A meeting body is a soak body (soak_body.h) whose sender field is a tag,
// "<sender>@<target>": the body itself names whom it was sent by and to, so
// that a perch that hands over another perch's message is seen whatever the
// tool's framing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soak_history.h"

namespace kivtest::soak {

// The tag of a body sent by `sender` to `target`.
std::string meeting_tag(std::string_view sender, std::string_view target);

struct TagParts {
  std::string sender, target;
};
// The parts of a tag; nothing when it is not one.
std::optional<TagParts> parse_meeting_tag(std::string_view tag);

// What a refusal of a send means in its scenario.
enum class Refusal {
  Allowed,      // NO_PERCH / NO_MESSAGES without SENT is the tool's answer, no violation
  PerchOnline,  // the target is set up and polled: NO_PERCH is a failed send
  WorkerLive,   // the target is a worker the hook printed, its parent live: NO_PERCH is a violation
  WorkerBesideDoctor  // the same, with doctor --fix running beside: NO_PERCH means doctor removed it
};

// A call that is neither a send nor a poll.
struct CallOp {
  std::size_t phase = 0;
  std::string what;  // "hook-subagent-start", "setup", "doctor --fix", ...
  std::string call_line;
  std::string ending;
  std::optional<int> exit_code;
  std::string err;
  std::size_t round = 0;  // calls of one round were released together
};

// A poller whose reader took some bytes and closed its end of the pipe.
struct ReaderLeft {
  std::size_t poll = 0;      // index into MeetingHistory::base.polls
  std::size_t taken = 0;     // bytes the reader took before it closed
  std::size_t round = 0;     // the sends of this round are the ones it may have swallowed
  bool outlived = false;     // still running a while after its reader left (then killed)
  double outlived_for = 0;   // seconds it was given
};

struct MeetingHistory {
  History base;  // sends (with SendOp::target) and polls (with PollOp::perch)
  std::vector<Refusal> refusals;          // one per base.sends
  std::vector<std::size_t> send_rounds;   // one per base.sends: the reader-left round it belongs to, 0 for none
  std::vector<CallOp> calls;
  std::vector<ReaderLeft> readers_left;
  // Appends a send with what its refusal means.
  void add_send(SendOp op, Refusal refusal, std::size_t reader_round = 0) {
    base.sends.push_back(std::move(op));
    refusals.push_back(refusal);
    send_rounds.push_back(reader_round);
  }
};

}  // namespace kivtest::soak
