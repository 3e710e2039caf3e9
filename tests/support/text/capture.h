// A bounded record of one output stream: its first bytes and its last bytes,
// and a count of what lay between. It takes any amount of input while
// holding at most head_limit + 2 * tail_limit bytes, so a tool that prints
// without end cannot exhaust the suite's memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivtest {

// How much of each output stream of a run the checks get to see.
inline constexpr std::size_t kCheckedHeadBytes = std::size_t{1} << 20;
inline constexpr std::size_t kCheckedTailBytes = std::size_t{1} << 20;

class BoundedCapture {
 public:
  BoundedCapture(std::size_t head_limit, std::size_t tail_limit);

  void append(std::string_view bytes);

  std::size_t total() const { return total_; }
  std::size_t left_out() const;
  bool cut() const { return left_out() != 0; }
  const std::string& head() const { return head_; }
  std::string_view tail() const;

  // The whole stream when nothing was left out; otherwise the head, a line
  // that says how many bytes were left out there, and the tail.
  std::string text() const;

 private:
  std::size_t head_limit_, tail_limit_;
  std::size_t total_ = 0;
  std::string head_;
  std::string tail_;  // may run up to twice tail_limit_ between trims
};

// The line that stands for the left-out bytes of a cut stream.
std::string left_out_note(std::size_t bytes);

}  // namespace kivtest
