// The one way the tool tests start the real kiv executable: over the suite's
// child-process layer, which starts every child in a process group of its
// own (a Job object on Windows) with SIGPIPE back at its default, and kills
// the group when the test lets go of it. One rule for the environment: the
// test binary's own, without YRT_HOME and without any KIV_ variable, then
// YRT_HOME (or HOME) and the KIV_ variables the call names. Every wait has a
// bound.
//
// What a test needs beyond that is an option of the call: a stream of its
// own (a pipe end, a file, /dev/null, none at all), programs kiv runs under
// (`strace ...`, `sh -c 'ulimit -n 8 && exec "$@"' sh`), or a kiv started
// and left running (StartedKiv).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

// Where one of kiv's standard streams comes from or goes.
struct KivStream {
  enum class Kind {
    Pipe,        // standard input: `input` written to a pipe; output: a pipe, kept in the result
    File,        // a scratch file: holding `input`; or kept, and readable while kiv runs
    Descriptor,  // the test's own descriptor `fd`, which stays the test's
    Null,        // the null device
    Closed,      // kiv starts without it
    Unread,      // output: a pipe whose reader is gone before kiv writes
    Held,        // output: a pipe nobody reads; a StartedKiv's reader goes at close_stdout()
  };
  Kind kind = Kind::Pipe;
  int fd = -1;

  static KivStream pipe() { return {}; }
  static KivStream file() { return {Kind::File, -1}; }
  static KivStream descriptor(int fd) { return {Kind::Descriptor, fd}; }
  static KivStream null() { return {Kind::Null, -1}; }
  static KivStream closed() { return {Kind::Closed, -1}; }
  static KivStream unread() { return {Kind::Unread, -1}; }
  static KivStream held() { return {Kind::Held, -1}; }
};

// Written with designated initializers, naming only what a call needs:
// {.args = {"poll", "bob", "--once"}, .data = data, .in = KivStream::null()}.
// A new field goes at the end, so that the calls that give the first five
// by position keep their meaning.
struct KivCall {
  std::vector<std::string> args = {};
  std::filesystem::path data = {};  // YRT_HOME
  std::optional<std::string> parent_id = {};   // KIV_PARENT_ID
  std::optional<std::string> session_id = {};  // KIV_SESSION_ID
  std::string input = {};  // standard input, for a Pipe or File stream
  // The programs, with their arguments, that kiv runs under: the first is
  // started, with the rest, kiv's path and `args` as its arguments.
  std::vector<std::string> prefix = {};
  KivStream in = {};
  KivStream out = {};
  KivStream err = {};
  // HOME, with YRT_HOME unset: kiv finds its data directory from HOME alone
  // (`data` is then not used).
  std::optional<std::filesystem::path> home = {};
};

struct CallResult {
  bool ended = false;  // false: killed after the bound
  int status = -1;     // -1: no exit code (killed, or ended by a signal)
  std::string out;     // of a kept stream
  std::string err;
  // The call as a shell line, how it ended and what it wrote: for a
  // failure's message (SCOPED_TRACE(result.transcript)).
  std::string transcript;
};

// Runs `call` to its end, or kills it (its whole process group) after
// `bound`. Throws std::system_error when it cannot be started.
CallResult call_kiv(const KivCall& call, std::chrono::milliseconds bound);

// Runs `calls` at once, one thread each, each with `bound`. A call that
// cannot be made (a failed start, say) throws on its thread: its message is
// kept in `errors` (empty for a call that was made) instead of ending the
// test binary.
struct CallsAtOnce {
  std::vector<CallResult> results;
  std::vector<std::string> errors;
};
CallsAtOnce call_kiv_at_once(const std::vector<KivCall>& calls, std::chrono::milliseconds bound);

// A kiv started and left running: a poller to send to, a holder to stop, a
// delivery racing another call. Kept output goes to a scratch file (a Pipe
// stream reads as File here), so that kiv never stalls on a pipe nobody
// reads and the test can read what it wrote so far. Released while kiv
// runs, it kills kiv's process group and reaps it.
class StartedKiv {
 public:
  // Throws std::system_error when kiv cannot be started.
  explicit StartedKiv(const KivCall& call);
  ~StartedKiv();
  StartedKiv(const StartedKiv&) = delete;
  StartedKiv& operator=(const StartedKiv&) = delete;

  // Its process id: until finish or running has seen it end, an exited kiv
  // is still known to the system under it (a zombie on POSIX).
  std::int64_t pid() const;
  bool running();
  // The exit status (-1 when a signal ended kiv), or nothing when kiv has
  // not ended within `bound`: it then still runs, to be finished again or
  // killed.
  std::optional<int> finish(std::chrono::milliseconds bound);
  // SIGKILL to kiv's process group (strace and its tracee alike).
  void kill();
  // Closes the reader of a Held standard output: kiv's next write finds it
  // gone.
  void close_stdout();

  // What kiv wrote so far to a kept stream.
  std::string out() const;
  std::string err() const;
  // As CallResult's.
  std::string transcript() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kiv::testing
