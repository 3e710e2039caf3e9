/*
 * Splits a pipe's output into lines on a background thread while other threads look at what has
 * arrived. Each chunk goes to the transcript and the byte count first, then through a LineBuffer
 * into the SharedCapture, whose mutex guards both the text and the count. The thread closes the
 * pipe and then fulfils a promise, which is what wait_for_end waits on.
 */
#include "line_reader.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "text/capture.h"
#include "text/line_buffer.h"

namespace kivtest {

// The text is bounded but the byte count is not, so the count goes on growing after the text has
// been shortened.
class LineReader::SharedCapture {
 public:
  void append_line(std::string_view line) {
    const std::lock_guard lock(mutex_);
    text_.append(line);
    text_.append("\n");
  }
  void count(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    bytes_ += bytes;
  }
  Seen seen() const {
    const std::lock_guard lock(mutex_);
    return {text_.text(), bytes_};
  }

 private:
  mutable std::mutex mutex_;
  BoundedCapture text_{kCheckedHeadBytes, kCheckedTailBytes};
  std::uint64_t bytes_ = 0;
};

LineReader::LineReader(UniqueFd pipe, std::shared_ptr<ToolCall> call)
    : capture_(std::make_shared<SharedCapture>()), pipe_(std::make_shared<CancellableReader>(std::move(pipe))) {
  std::promise<void> ended;
  ended_ = ended.get_future();
  // The thread holds shared pointers and not the LineReader itself. The lambda is mutable because
  // fulfilling the promise changes it.
  thread_ = std::thread(
      [pipe = pipe_, capture = capture_, call = std::move(call), ended = std::move(ended)]() mutable {
        read_lines(*pipe, *capture, call.get());
        pipe->close();
        ended.set_value();
      });
}

LineReader::~LineReader() {
  pipe_->cancel();  // wakes the thread if it is still waiting for output
  thread_.join();
}

void LineReader::read_lines(CancellableReader& pipe, SharedCapture& capture, ToolCall* call) {
  LineBuffer line;
  const auto take_line = [&capture, &line, call] {
    const LineBuffer::Line taken = line.take();
    if (!taken.valid_utf8) {
      if (call) call->note("the test stopped reading stdout at a line that is not UTF-8: " + taken.text);
      return false;
    }
    capture.append_line(taken.text);
    return true;
  };
  char buffer[4096];
  for (;;) {
    const long n = pipe.read_some(buffer, sizeof buffer);
    if (n < 0) return;
    if (n == 0) {
      // A last line without a line feed is stored with one; after a failed read, the unfinished
      // line is dropped.
      if (!line.empty()) take_line();
      return;
    }
    std::string_view rest(buffer, static_cast<std::size_t>(n));
    if (call) call->append(ToolCall::Stream::Out, rest);
    capture.count(rest.size());
    // A chunk "ab\ncd" completes "ab" and leaves "cd" in the buffer for the next read to continue.
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      line.append(rest.substr(0, end));
      if (!take_line()) return;
    }
    line.append(rest);
  }
}

LineReader::Seen LineReader::seen() const { return capture_->seen(); }

bool LineReader::wait_for_end(std::chrono::milliseconds limit) const {
  // A limit of zero just polls.
  return ended_.wait_for(limit) == std::future_status::ready;
}

}  // namespace kivtest
