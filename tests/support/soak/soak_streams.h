// The soak's children: a sender whose standard input the soak writes in two
// halves with a pause between them, and a poller whose standard output is
// read on a thread that the soak can hold, so that the poller's pipe fills.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "process/subprocess.h"
#include "soak_history.h"

namespace kivtest::soak {

// Reads a pipe to its end on a thread of its own, unless held.
class StreamDrain {
 public:
  StreamDrain(UniqueFd pipe, bool held);
  ~StreamDrain();
  StreamDrain(const StreamDrain&) = delete;
  StreamDrain& operator=(const StreamDrain&) = delete;

  void hold();
  void release();
  // Bytes in the pipe not read yet (the writer has begun while held);
  // nullopt where the platform cannot tell.
  std::optional<std::size_t> unread() const;
  // Soak bodies whose end marker has been read so far.
  std::size_t end_markers() const { return end_markers_.load(); }
  // Waits up to `bound` for the end of the stream (then gives up on the
  // rest) and returns everything read.
  std::string finish(std::chrono::milliseconds bound);

 private:
  void run();

  int fd_;
  CancellableReader reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_;
  bool ended_ = false;
  bool cancelled_ = false;
  std::string data_;
  std::atomic<std::size_t> end_markers_{0};
  std::thread thread_;
};

// A running `deliver` or `send`.
class SenderRun {
 public:
  // Starts `command` and writes body[0, split) to it.
  SenderRun(const Command& command, SendOp op, std::size_t split);
  ~SenderRun();
  SenderRun(const SenderRun&) = delete;
  SenderRun& operator=(const SenderRun&) = delete;

  bool first_half_written() const;
  // The first half is written and the sender has read all of it (or the
  // platform cannot tell).
  bool first_half_read() const;
  // Lets the second half go.
  void release();
  void kill();
  bool running();
  // Waits up to `bound` for the sender to end (then kills it) and records
  // how it ended.
  SendOp finish(const std::string& target, std::chrono::milliseconds bound);

 private:
  void write();

  SendOp op_;
  std::size_t split_;
  std::optional<Child> child_;
  UniqueFd input_;
  int input_fd_ = -1;
  std::unique_ptr<StreamDrain> err_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool first_half_written_ = false;
  bool released_ = false;
  std::thread writer_;
};

// A running `poll`.
class PollerRun {
 public:
  PollerRun(const Command& command, PollOp op, bool held);
  PollerRun(const PollerRun&) = delete;
  PollerRun& operator=(const PollerRun&) = delete;

  void hold() { out_->hold(); }
  void release() { out_->release(); }
  bool running();
  // It has written to its held reader's pipe, or the platform cannot tell.
  bool has_printed() const {
    const std::optional<std::size_t> unread = out_->unread();
    return !unread || *unread > 0 || out_->end_markers() > 0;
  }
  std::size_t handed_over() const { return out_->end_markers(); }
  const PollOp& op() const { return op_; }
  // Kills it first when `kill`; otherwise waits up to `bound` for it to end,
  // then kills it. Records everything it printed.
  PollOp finish(bool kill, std::chrono::milliseconds bound);

 private:
  PollOp op_;
  std::optional<Child> child_;
  std::unique_ptr<StreamDrain> out_;
  std::unique_ptr<StreamDrain> err_;
};

}  // namespace kivtest::soak
