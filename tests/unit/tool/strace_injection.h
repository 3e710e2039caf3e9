// Running kiv under strace with one fault injected, as the tests of doctor
// and of exhausted resources do.
#pragma once

#include <cstdlib>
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

}  // namespace kiv::testing
