// A child's standard output read line by line on a thread of its own, for a
// test that looks at what a running child has printed so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "case/transcript.h"
#include "subprocess.h"

namespace kivtest {

// Reads a pipe line by line on a thread of its own. A line loses its line
// feed and a carriage return just before it; a last line without a line feed
// still counts. Reading stops at the end of the stream, at a failed read or at
// a line that is not valid UTF-8, and then the pipe is closed. The bytes read,
// and a stop at a line that is not UTF-8, go to the child's transcript entry
// `call` (when there is one). The thread never outlives the reader: releasing
// the reader cancels a read that is still waiting and joins the thread.
// Child::read_stdout_lines starts one on a child's standard output.
class LineReader {
 public:
  LineReader(UniqueFd pipe, std::shared_ptr<ToolCall> call);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  struct Seen {
    // The complete lines read so far, each ending in one line feed, bounded
    // like every captured stream.
    std::string lines;
    // Every byte read so far, those of a line not yet complete included.
    std::uint64_t bytes = 0;
  };
  // A copy of what the reader has seen so far, taken under the lock it
  // appends under.
  Seen seen() const;
  // The complete lines of seen().
  std::string snapshot() const { return seen().lines; }

  // True when the thread has finished within `limit`.
  bool wait_for_end(std::chrono::milliseconds limit) const;

 private:
  // The lines so far, shared by the reader and its thread, either of which
  // may be the last to hold it.
  class SharedCapture;
  static void read_lines(CancellableReader& pipe, SharedCapture& capture, ToolCall* call);

  std::shared_ptr<SharedCapture> capture_;
  std::shared_ptr<CancellableReader> pipe_;
  std::future<void> ended_;
  std::thread thread_;
};

}  // namespace kivtest
