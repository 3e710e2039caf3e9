// What a soak did and saw, recorded by the generator and judged afterwards
// by the checker: every send with its exact body and how it ended, and every
// poller with everything it printed and how it ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivtest::soak {

enum class SendVia { Deliver, Send, SendDeferred, Reply };

struct SendOp {
  std::size_t phase = 0;
  std::string sender;
  std::string target;  // the perch it is sent to; empty: History::target
  std::uint64_t number = 0;
  SendVia via = SendVia::Deliver;
  std::string body;              // the bytes written to its standard input
  std::string call_line;         // pasteable into a shell
  bool killed = false;           // by the soak, on purpose
  bool sent_seen = false;        // "SENT:<target>" on its standard error
  std::optional<int> exit_code;  // none when a signal ended it
  std::string ending;            // "exit status: 0", "signal: 9 (SIGKILL)", "did not end ..."
  std::string err;               // its standard error
};

enum class PollKind {
  Once,   // `poll --once`, started again each time it ends
  Long,   // `poll`, running through the phase
  Final   // the phase's last `poll --once`, after the pollers are stopped
};

struct PollOp {
  std::size_t phase = 0;
  PollKind kind = PollKind::Once;
  std::string perch;  // the perch it polls; empty: History::target
  std::string call_line;
  bool killed = false;  // by the soak, on purpose or because it outlived its bound
  bool ended = true;    // false: it did not end within its bound (and was killed)
  std::string ending;
  std::string out;  // everything it printed on standard output
  std::string err;
};

struct History {
  std::string target;               // the perch every message goes to
  std::vector<std::string> phases;  // their names, in order
  std::vector<SendOp> sends;
  std::vector<PollOp> polls;
};

const char* via_name(SendVia via);
const char* kind_name(PollKind kind);

}  // namespace kivtest::soak
