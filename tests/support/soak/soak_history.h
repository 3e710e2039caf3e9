// What a soak did and saw, recorded by the workloads' generators and judged
// afterwards by their checkers: every send with its exact body and how it
// ended, every poller with everything it printed and how it ended, every
// other call, and the notes of waits the soak skipped. Times are
// milliseconds since the run began, on a monotonic clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivtest::soak {

// How a call ended as the verdict sees it.
enum class Outcome {
  Ok,       // exit 0 (and, for a send, its SENT marker)
  Refused,  // ended by itself without success: the tool said no
  Unknown   // killed by the soak, on purpose or at its bound
};

enum class SendVia { Deliver, Send, SendDeferred, Reply };

struct SendOp {
  std::size_t phase = 0;
  std::string target;  // the perch it was sent to
  std::string sender;
  std::uint64_t number = 0;  // unique per sender within a run
  SendVia via = SendVia::Deliver;
  std::string body;              // the bytes written to its standard input
  std::string call_line;         // pasteable into a shell
  bool killed = false;           // by the soak, on purpose
  bool sent_seen = false;        // "SENT:<target>" (or "REPLIED:") on its standard error
  bool no_perch = false;         // "NO_PERCH:<target>" on its standard error
  std::optional<int> exit_code;  // none when a signal ended it
  std::string ending;            // "exit status: 0", "signal: 9 (SIGKILL)", "did not end ..."
  std::string err;               // its standard error
  long long started_ms = 0, ended_ms = 0;
  bool implicit_sender = false;  // the call leaves out the sender's id: the tool finds it
  // Not 0: sent in the round of a poller whose reader left (PollOp::
  // reader_round), whose closed pipe may have swallowed it: its loss is
  // judged with the round's (soak_meeting_checker.h).
  std::size_t reader_round = 0;

  Outcome outcome() const {
    if (killed || !exit_code) return Outcome::Unknown;
    return *exit_code == 0 && sent_seen ? Outcome::Ok : Outcome::Refused;
  }
};

enum class PollKind {
  Once,   // `poll --once`, started again each time it ends
  Long,   // `poll`, running through the phase
  Final   // the phase's last `poll --setup --once`, after the perch was stopped
};

struct PollOp {
  std::size_t phase = 0;
  std::string perch;  // the perch it polls
  PollKind kind = PollKind::Once;
  std::string call_line;
  bool killed = false;  // by the soak, on purpose or because it outlived its bound
  bool ended = true;    // false: it did not end within its bound (and was killed)
  // The run's end, not the poll's own bound, cut its wait to less than a
  // poller is promised to take (kFairPollWait): whether it would have ended,
  // and what it would have handed over, is not known.
  bool time_up = false;
  std::string ending;
  std::string out;  // everything it printed on standard output
  std::string err;
  long long started_ms = 0, ended_ms = 0;
  // Not 0: its reader took what `out` holds and closed its end of the pipe,
  // in this round of its phase.
  std::size_t reader_round = 0;
  // When its standard output came: (bytes read so far, ms) after each read.
  std::vector<std::pair<std::size_t, long long>> arrivals;
  // When byte `offset` of its output came; nullopt when it never did.
  std::optional<long long> arrival_of(std::size_t offset) const {
    for (const auto& [bytes, at] : arrivals) {
      if (bytes > offset) return at;
    }
    return std::nullopt;
  }
};

// Any other call: a contract probe, setup, stop, a hook, doctor.
struct CallOp {
  std::size_t phase = 0;
  std::string label;  // what the call is for, as its workload names it ("stop")
  std::string perch;  // the perch it names, if any
  std::string call_line;
  Outcome outcome = Outcome::Unknown;
  std::optional<int> exit_code;
  std::string ending;
  std::string out, err;
  long long started_ms = 0, ended_ms = 0;
};

// A wait the soak skipped, or a step it could not take, and why.
struct Note {
  std::size_t phase = 0;
  std::string text;
};

struct History {
  std::vector<std::string> phases;  // the workloads' names, in the order they began
  std::vector<long long> phase_started_ms, phase_ended_ms;  // one per phase
  std::vector<SendOp> sends;
  std::vector<PollOp> polls;
  std::vector<CallOp> calls;
  std::vector<Note> notes;
};

// A message as the soak names it: its sender and its number.
using MessageKey = std::pair<std::string, std::uint64_t>;

const char* via_name(SendVia via);
const char* kind_name(PollKind kind);

}  // namespace kivtest::soak
