// What a test did with the tool: each call's command line (environment
// changes included, copy-pasteable into a shell), its standard input, how it
// ended and after how long, and both its outputs, cut to a bounded head and
// tail. The child-process layer writes it as the calls run; a failing test's
// report shows it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/capture.h"

namespace kivtest {

// How much of each stream a transcript shows.
inline constexpr std::size_t kShownHeadBytes = 2048;
inline constexpr std::size_t kShownTailBytes = 2048;

// An environment change: a name and its new value, or no value for a removal.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// `env -u NAME NAME=value program args`, each word quoted for a POSIX shell.
std::string shell_command_line(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<EnvChange>& env_changes);

// A call the test is waiting for to end.
struct AwaitedCall {
  std::string call;  // as messages name it: "kiv poll p2ptest --once"
  // How long the test waits before it kills the call; none: until it ends.
  std::optional<std::chrono::milliseconds> bound;
  std::chrono::steady_clock::time_point since;
};

// One call. Safe to use from several threads (a test and its output readers).
class ToolCall {
 public:
  enum class Stream { Out, Err };
  enum class Input { Unknown, Closed, Bytes };

  // `brief` names the call in messages ("kiv setup recvr").
  ToolCall(std::string command_line, std::string brief);

  // Standard input: closed at once, or these bytes and then closed.
  void set_input_closed();
  void set_input(std::string_view bytes);
  void append(Stream stream, std::string_view bytes);
  // A remark on the call, such as a reader that gave up on its output.
  void note(std::string text);
  void mark_killed_by_suite();
  // The test now waits for the call to end, for at most `bound`.
  void await(std::optional<std::chrono::milliseconds> bound);
  // `ending` as ExitStatus::describe gives it; `crash` as
  // ExitStatus::crash_summary does, empty when the call exited by itself.
  void finish(std::string ending, std::string crash = {});

  // "$ <command line>" and the indented details below it.
  std::string render() const;

 private:
  friend class Transcript;
  using Clock = std::chrono::steady_clock;

  mutable std::mutex mutex_;
  std::string command_line_;
  std::string brief_;
  std::optional<AwaitedCall> awaited_;  // while the test waits for it
  std::string crash_;
  Input input_kind_ = Input::Unknown;
  BoundedCapture input_{kShownHeadBytes, 0};
  BoundedCapture out_{kShownHeadBytes, kShownTailBytes};
  BoundedCapture err_{kShownHeadBytes, kShownTailBytes};
  std::vector<std::string> notes_;
  bool killed_by_suite_ = false;
  Clock::time_point started_ = Clock::now();
  std::optional<std::string> ending_;
  Clock::time_point ended_;
  Clock::duration took_{};
};

// Every call of one test, in the order they started.
class Transcript {
 public:
  std::shared_ptr<ToolCall> add(std::string command_line, std::string brief);
  // Empty when the test made no call.
  std::string render() const;

  // For a failure at `failed_at`: "an earlier call, `kiv setup recvr`, was
  // killed by SIGSEGV". Names the first call (in the order they started)
  // that a signal or an exception ended, or that the suite killed, among
  // those that ended before the failure, leaving out the last of them: that
  // one is the call the failing check most likely judged, and its message
  // says how it ended. Calls ended after the failure were ended by the
  // test's clean-up. Empty when there is none.
  std::string earlier_crash(std::chrono::steady_clock::time_point failed_at) const;
  // For the same failure, the call the check most likely judged, the last
  // that ended before it, when a signal or an exception ended it:
  // "`kiv setup testid` was killed by SIGSEGV". Empty when that call exited
  // by itself or the suite killed it (the message says so then).
  std::string judged_crash(std::chrono::steady_clock::time_point failed_at) const;

  // The call the test has waited for longest among those still running.
  std::optional<AwaitedCall> awaited() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ToolCall>> calls_;
};

}  // namespace kivtest
