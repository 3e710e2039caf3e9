// Runs the real kiv executable once against a scratch data directory, with
// a bound: the tests of hostile data directories need a separate process
// that can be killed when it hangs. It starts kiv through the suite's
// child-process layer, which does that on every platform.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

struct KivCall {
  std::vector<std::string> args;
  std::filesystem::path data;  // YRT_HOME; every other KIV_ variable is removed
  std::optional<std::string> parent_id;
  std::optional<std::string> session_id;
  std::string input;
};

// How a call is started beyond the usual.
struct CallOptions {
  // The command line before kiv's (strace injecting a fault, unshare with
  // a scratch mount); kiv's own path and arguments follow it.
  std::vector<std::string> prefix;
  // Standard error is a pipe whose reader is closed before kiv writes:
  // `err` stays empty.
  bool stderr_unread = false;
  // kiv finds its data directory from HOME (this) alone: YRT_HOME is
  // removed and the call's `data` is not used.
  std::optional<std::filesystem::path> home_only = std::nullopt;
};

struct CallResult {
  bool ended = false;  // false: killed after the bound
  int status = -1;
  std::string out;
  std::string err;
};

CallResult call_kiv(const KivCall& call, std::chrono::milliseconds bound, const CallOptions& options = {});

// Runs `calls` at once, one thread each, each with `bound`. A call that
// cannot be made (a failed start, say) throws on its thread: its message is
// kept in `errors` (empty for a call that was made) instead of ending the
// test binary.
struct CallsAtOnce {
  std::vector<CallResult> results;
  std::vector<std::string> errors;
};
CallsAtOnce call_kiv_at_once(const std::vector<KivCall>& calls, std::chrono::milliseconds bound);

}  // namespace kiv::testing
