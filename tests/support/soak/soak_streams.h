// The soak's children: a sender whose standard input the soak writes in two
// halves with a pause between them, and a poller whose standard output is
// read on a thread that the soak can hold, so that the poller's pipe fills.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
  // The (sender, number) of every end marker read so far, in order.
  std::vector<std::pair<std::string, std::uint64_t>> ended_bodies() const;
  // After each read: the bytes read so far, and when.
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals() const;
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
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals_;
  std::atomic<std::size_t> end_markers_{0};
  std::vector<std::pair<std::string, std::uint64_t>> ended_bodies_;
  std::size_t scanned_ = 0;  // where the next scan for end markers begins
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
  SendOp finish(std::chrono::milliseconds bound);
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }

 private:
  void write();

  SendOp op_;
  std::chrono::steady_clock::time_point started_at_;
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

  PollKind kind() const { return op_.kind; }
  void hold() { out_->hold(); }
  void release() { out_->release(); }
  bool running();
  // It has written to its held reader's pipe, or the platform cannot tell.
  bool has_printed() const {
    const std::optional<std::size_t> unread = out_->unread();
    return !unread || *unread > 0 || out_->end_markers() > 0;
  }
  std::size_t handed_over() const { return out_->end_markers(); }
  std::vector<std::pair<std::string, std::uint64_t>> ended_bodies() const { return out_->ended_bodies(); }
  const PollOp& op() const { return op_; }
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }
  // When running() first saw it ended; when finish() did otherwise.
  std::optional<std::chrono::steady_clock::time_point> ended_at() const { return ended_at_; }
  std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> arrivals() const { return out_->arrivals(); }
  // Kills it first when `kill`; otherwise waits up to `bound` for it to end,
  // then kills it. Records everything it printed.
  PollOp finish(bool kill, std::chrono::milliseconds bound);

 private:
  PollOp op_;
  std::chrono::steady_clock::time_point started_at_;
  std::optional<std::chrono::steady_clock::time_point> ended_at_;
  std::optional<Child> child_;
  std::unique_ptr<StreamDrain> out_;
  std::unique_ptr<StreamDrain> err_;
};

}  // namespace kivtest::soak
