#include "line_buffer.h"

#include "utf8.h"

namespace kivtest {

void LineBuffer::append(std::string_view bytes) {
  if (invalid_) {
    kept_.append(bytes);
    return;
  }
  unchecked_.append(bytes);
  const Utf8Prefix prefix = check_utf8_prefix(unchecked_);
  invalid_ = prefix.invalid;
  const std::size_t checked = invalid_ ? unchecked_.size() : prefix.valid;
  kept_.append(std::string_view(unchecked_).substr(0, checked));
  unchecked_.erase(0, checked);
}

LineBuffer::Line LineBuffer::take() {
  // A character still cut short at the end of the line never gets its rest.
  Line line{.text = {}, .valid_utf8 = !invalid_ && unchecked_.empty()};
  kept_.append(unchecked_);
  line.text = kept_.text();
  if (line.text.ends_with('\r')) line.text.pop_back();
  *this = LineBuffer();
  return line;
}

}  // namespace kivtest
