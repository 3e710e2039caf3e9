// The one way a command refuses: an exception carrying the exit status and
// the text for standard error. Dispatch (commands/dispatch.cpp) alone turns
// it into output and an exit status, so commands read top to bottom without
// threading error codes through.
#pragma once

#include <stdexcept>
#include <string>

namespace kiv {

// Exit statuses of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;     // a refusal: missing perch, bad id, unknown identity
inline constexpr int kExitUsage = 2;       // malformed command line

class ToolError : public std::runtime_error {
 public:
  ToolError(int exit_code, const std::string& message)
      : std::runtime_error(message), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

}  // namespace kiv
