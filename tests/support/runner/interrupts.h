// The suite's answer to an interrupt (SIGHUP, SIGINT or SIGTERM; Ctrl-C,
// Ctrl-Break or closing the console on Windows): note it (runner_interrupt.h)
// so that the tests it stops get no verdict, kill what the running tests
// started, remove their homes, let the report be finished and end with
// 128 + the signal's number.
#pragma once

#include <memory>

namespace kivtest {

// Writing to a child that already exited must fail (EPIPE), not end the
// suite. The child-process layer restores the default in every child.
void ignore_broken_pipes();

// Handles interrupts while it lives. Create it before the tests' threads.
class InterruptHandler {
 public:
  InterruptHandler();
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace kivtest
