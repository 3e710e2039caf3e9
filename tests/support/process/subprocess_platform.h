// What the child-process layer asks of the platform beyond starting and
// waiting; implemented in subprocess-<platform>.cpp.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subprocess.h"

namespace kivtest {

// The suite's own environment, one "NAME=value" entry each.
std::vector<std::string> inherited_environment();

// Whether `entry` sets the variable `name`, compared as the platform does
// (case-insensitively on Windows).
bool environment_entry_names(std::string_view entry, std::string_view name);

// Kills every process of the group a child started by this layer leads (on
// Windows: of the child's Job). Harmless when they are all gone.
void kill_process_group(pid_t pgid);

// A child's two piped outputs, drained at once so that neither can fill up
// and stall the child. Every byte read also goes to the call's transcript
// entry (if any); of each output only a bounded head and tail is kept.
class OutputDrains {
 public:
  using Clock = std::chrono::steady_clock;

  // Either output may be empty: not piped, or taken by the test.
  OutputDrains(UniqueFd out, UniqueFd err, std::shared_ptr<ToolCall> call);
  ~OutputDrains();
  OutputDrains(const OutputDrains&) = delete;
  OutputDrains& operator=(const OutputDrains&) = delete;

  // Reads until both outputs have ended (true) or the deadline, if any, has
  // passed (false). Throws std::system_error when they cannot be waited for.
  bool until_ended(std::optional<Clock::time_point> deadline);
  // Once the child's processes were killed after a deadline: takes what the
  // platform still holds of the outputs, within a short bound.
  void after_kill();

  std::string out() const;
  std::string err() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kivtest
