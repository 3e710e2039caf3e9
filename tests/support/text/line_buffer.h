// One line of a child's output, assembled from the pieces that reads return.
// It is kept within the bounds of a capture and checked for UTF-8 as it
// grows, so a child that writes without ever ending its line costs the suite
// bounded memory and time linear in what it wrote.
#pragma once

#include <string>
#include <string_view>

#include "capture.h"

namespace kivtest {

class LineBuffer {
 public:
  // Adds to the line; `bytes` holds no line feed.
  void append(std::string_view bytes);
  bool empty() const { return kept_.total() == 0 && unchecked_.empty(); }

  struct Line {
    std::string text;  // without a carriage return at its end; cut as BoundedCapture::text cuts
    bool valid_utf8 = true;
  };
  // The line so far; the buffer then starts the next one.
  Line take();

 private:
  BoundedCapture kept_{kCheckedHeadBytes, kCheckedTailBytes};
  std::string unchecked_;  // the start of a character that the last read cut short
  bool invalid_ = false;
};

}  // namespace kivtest
