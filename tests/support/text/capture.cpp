/*
 * Fills the head until it is full and sends everything after that to a rolling tail. The number of
 * bytes left out is not stored but derived from the running total and what is still held.
 */
#include "capture.h"

#include <algorithm>

namespace kivtest {

BoundedCapture::BoundedCapture(std::size_t head_limit, std::size_t tail_limit)
    : head_limit_(head_limit), tail_limit_(tail_limit) {}

void BoundedCapture::append(std::string_view bytes) {
  total_ += bytes.size();
  // The head never grows past its limit, so this subtraction cannot wrap around.
  const std::size_t to_head = std::min(bytes.size(), head_limit_ - head_.size());
  head_.append(bytes.substr(0, to_head));
  bytes.remove_prefix(to_head);
  if (bytes.empty()) return;
  // A piece this long replaces the whole tail. With a tail limit of 0 this branch is always taken,
  // which keeps the tail empty.
  if (bytes.size() >= tail_limit_) {
    tail_.assign(bytes.substr(bytes.size() - tail_limit_));
    return;
  }
  tail_.append(bytes);
  // Trimming only past twice the limit keeps appends amortized linear.
  if (tail_.size() > 2 * tail_limit_) tail_.erase(0, tail_.size() - tail_limit_);
}

// The view points into tail_, so a later append may invalidate it.
std::string_view BoundedCapture::tail() const {
  std::string_view kept = tail_;
  if (kept.size() > tail_limit_) kept.remove_prefix(kept.size() - tail_limit_);
  return kept;
}

// With limits 8 and 5, a stream of 100 bytes gives 100 - 8 - 5 = 87.
std::size_t BoundedCapture::left_out() const { return total_ - head_.size() - tail().size(); }

std::string left_out_note(std::size_t bytes) {
  return "[native_kiv: " + std::to_string(bytes) + " bytes of this stream left out here]";
}

std::string BoundedCapture::text() const {
  if (!cut()) return head_ + std::string(tail());
  return head_ + "\n" + left_out_note(left_out()) + "\n" + std::string(tail());
}

}  // namespace kivtest
