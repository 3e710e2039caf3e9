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

#include "capture.h"

namespace kivtest {

// How much of each stream a transcript shows.
inline constexpr std::size_t kShownHeadBytes = 2048;
inline constexpr std::size_t kShownTailBytes = 2048;

// An environment change: a name and its new value, or no value for a removal.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// `env -u NAME NAME=value program args`, each word quoted for a POSIX shell.
std::string shell_command_line(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<EnvChange>& env_changes);

// One call. Safe to use from several threads (a test and its output readers).
class ToolCall {
 public:
  enum class Stream { Out, Err };
  enum class Input { Unknown, Closed, Bytes };

  explicit ToolCall(std::string command_line);

  // Standard input: closed at once, or these bytes and then closed.
  void set_input_closed();
  void set_input(std::string_view bytes);
  void append(Stream stream, std::string_view bytes);
  // A remark on the call, such as a reader that gave up on its output.
  void note(std::string text);
  void mark_killed_by_suite();
  // `ending` as ExitStatus::describe gives it.
  void finish(std::string ending);

  // "$ <command line>" and the indented details below it.
  std::string render() const;

 private:
  using Clock = std::chrono::steady_clock;

  mutable std::mutex mutex_;
  std::string command_line_;
  Input input_kind_ = Input::Unknown;
  BoundedCapture input_{kShownHeadBytes, 0};
  BoundedCapture out_{kShownHeadBytes, kShownTailBytes};
  BoundedCapture err_{kShownHeadBytes, kShownTailBytes};
  std::vector<std::string> notes_;
  bool killed_by_suite_ = false;
  Clock::time_point started_ = Clock::now();
  std::optional<std::string> ending_;
  Clock::duration took_{};
};

// Every call of one test, in the order they started.
class Transcript {
 public:
  std::shared_ptr<ToolCall> add(std::string command_line);
  // Empty when the test made no call.
  std::string render() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ToolCall>> calls_;
};

}  // namespace kivtest
