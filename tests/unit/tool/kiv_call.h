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

struct CallResult {
  bool ended = false;  // false: killed after the bound
  int status = -1;
  std::string out;
  std::string err;
};

CallResult call_kiv(const KivCall& call, std::chrono::milliseconds bound);
// The same with YRT_HOME unset and HOME set to `home`: kiv finds its data
// directory from HOME alone (`call.data` is not used).
CallResult call_kiv_with_home_only(const KivCall& call, const std::filesystem::path& home,
                                   std::chrono::milliseconds bound);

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
