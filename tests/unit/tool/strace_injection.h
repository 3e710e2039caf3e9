// The programs a kiv call runs under to meet a fault (KivCall::prefix):
// strace with one fault injected, or a shell with a lower limit, as the
// tests of doctor, of exhausted resources and of lock waits do.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

// The command line before kiv's that injects `rule`, strace's form
// "<syscalls>:<fault>[:when=<n>]", e.g. "openat:error=EMFILE:when=3". Only
// the rule's system calls are traced, through a seccomp filter, so that kiv
// stops for those alone: a sanitized kiv makes thousands of calls before
// main. A rule that delivers a signal is traced without the filter: under
// it strace (6.1) lets the call run and never delivers the signal, so a
// "kill at this call" would kill nothing. The leak checker of a sanitized
// build cannot run under ptrace and is turned off; every other sanitizer
// check stays.
inline std::vector<std::string> strace_injecting(const std::string& rule) {
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  std::string options = "ASAN_OPTIONS=";
  if (asan_options != nullptr && *asan_options != '\0') options += std::string(asan_options) + ":";
  options += "detect_leaks=0";
  const std::string syscalls = rule.substr(0, rule.find(':'));
  std::vector<std::string> argv = {"/usr/bin/env", options, "/usr/bin/strace", "-f"};
  if (rule.find(":signal=") == std::string::npos) argv.push_back("--seccomp-bpf");
  for (const std::string& arg : {std::string("-qq"), std::string("-o"), std::string("/dev/null"), std::string("-e"),
                                 "trace=" + syscalls, std::string("-e"), "inject=" + rule})
    argv.push_back(arg);
  return argv;
}

// Why strace cannot inject faults here, or nothing when it can.
inline std::optional<std::string> strace_missing() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::access("/usr/bin/strace", X_OK) != 0) return "strace is not installed (scripts/install-deps.sh installs it)";
    if (std::system("/usr/bin/strace -qq -o /dev/null -e inject=getpid:error=EPERM true >/dev/null 2>&1") != 0)
      return "strace cannot trace here (ptrace is not permitted)";
    return std::nullopt;
  }();
  return reason;
}

// How a kiv call is started: under strace with one injection, or under a
// shell with a lower limit on open files, or as it is.
struct Fault {
  std::string name;
  std::vector<std::string> prefix;
  bool needs_strace = false;
};

inline Fault inject(const std::string& rule) { return {"strace -e inject=" + rule, strace_injecting(rule), true}; }

inline Fault open_files_limit(int limit) {
  const std::string n = std::to_string(limit);
  return {"ulimit -n " + n, {"/bin/sh", "-c", "ulimit -n " + n + " && exec \"$@\"", "sh"}, false};
}

}  // namespace kiv::testing
