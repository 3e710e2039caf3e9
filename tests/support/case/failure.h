// How a test fails: by throwing a TestFailure with its message. The runner
// reports that message verbatim, every byte of it (NULs included), read
// from TestFailure::message.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace kivtest {

class TestFailure : public std::exception {
 public:
  explicit TestFailure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  // When the check failed: calls ended after it ended in the test's unwinding.
  std::chrono::steady_clock::time_point raised_at() const noexcept { return raised_at_; }
  // For handlers outside the runner only: a C string ends at the first NUL.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::chrono::steady_clock::time_point raised_at_ = std::chrono::steady_clock::now();
};

}  // namespace kivtest
