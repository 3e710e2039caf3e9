/*
 * Runs child processes for the soak with a thread on each pipe, so that the soak can stall one
 * side while the child runs. A StreamDrain thread collects a child's output and counts complete
 * end markers; a SenderRun thread writes standard input in two halves; a PollerRun pairs two
 * drains. Each thread waits on a condition variable whose flags its class's mutex guards. finish()
 * ends a run: it lets stalled threads go, reaps the child within a bound or kills it, then gathers
 * the output into the operation, which it moves out.
 */
#include "soak_streams.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "soak_body.h"
#include "soak_pipe.h"

namespace kivtest::soak {
namespace {

using Clock = std::chrono::steady_clock;
// How long a stream may take to end once its writer has.
constexpr std::chrono::milliseconds kStreamEndBound{3000};

// The end markers that begin at or after `from` in `text` and are complete.
void find_end_markers(std::string_view text, std::size_t from,
                      std::vector<std::pair<std::string, std::uint64_t>>& found) {
  // A candidate with no close, no space or a malformed number is skipped, and the search resumes
  // one character later. With "a 12" between marker and close, the pair ("a", 12) is added; "a
  // 12x" is not, because from_chars must consume every digit character.
  for (std::size_t at = text.find(kEndMarker, from); at != std::string_view::npos; at = text.find(kEndMarker, at + 1)) {
    const std::size_t fields = at + kEndMarker.size();
    const std::size_t close = text.find(">>", fields);
    if (close == std::string_view::npos || close - fields > 100) continue;
    const std::string_view words = text.substr(fields, close - fields);
    const std::size_t space = words.find(' ');
    if (space == std::string_view::npos) continue;
    std::uint64_t number = 0;
    const std::string_view digits = words.substr(space + 1);
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || stop != digits.data() + digits.size()) continue;
    found.emplace_back(std::string(words.substr(0, space)), number);
  }
}

// Waits for `child` up to `bound`; nullopt when it still runs.
std::optional<ExitStatus> wait_bounded(Child& child, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    // Asked before the clock is read, so even a zero bound polls the child once.
    if (std::optional<ExitStatus> status = child.try_wait()) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::unique_ptr<StreamDrain> drain(std::optional<UniqueFd> pipe, bool held) {
  return std::make_unique<StreamDrain>(pipe ? std::move(*pipe) : UniqueFd(), held);
}

}  // namespace

// fd_ is declared before reader_, so the descriptor number is copied before the pipe is moved
// away. The thread starts in the body, when every member it uses exists.
StreamDrain::StreamDrain(UniqueFd pipe, bool held) : fd_(pipe.get()), reader_(std::move(pipe)), held_(held) {
  thread_ = std::thread([this] { run(); });
}

// A zero bound cancels a stream that has not ended; the thread must be joined before the members
// it uses go.
StreamDrain::~StreamDrain() { static_cast<void>(finish(std::chrono::milliseconds(0))); }

std::optional<std::size_t> StreamDrain::unread() const {
  std::lock_guard lock(mutex_);
  if (ended_ || fd_ < 0) return 0;  // the reading thread closes the pipe once it ends
  return unread_bytes(fd_);
}

std::vector<std::pair<std::size_t, Clock::time_point>> StreamDrain::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

std::vector<std::pair<std::string, std::uint64_t>> StreamDrain::ended_bodies() const {
  std::lock_guard lock(mutex_);
  return ended_bodies_;
}

void StreamDrain::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void StreamDrain::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

void StreamDrain::run() {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !held_ || cancelled_; });
      if (cancelled_) break;
    }
    // Read without the lock, so that hold() and the queries do not wait behind a blocked read. A
    // hold therefore takes effect only before the next read.
    const long count = reader_.read_some(buffer.data(), buffer.size());
    if (count <= 0) break;
    std::lock_guard lock(mutex_);
    data_.append(buffer.data(), static_cast<std::size_t>(count));
    // The size is cumulative: reads of 10 and then 5 bytes record 10 and 15.
    arrivals_.emplace_back(data_.size(), Clock::now());
    // A marker may straddle two reads: the scan goes on from the first one
    // not yet complete.
    const std::size_t before = ended_bodies_.size();
    find_end_markers(data_, scanned_, ended_bodies_);
    end_markers_ += ended_bodies_.size() - before;
    const std::size_t tail = data_.rfind(kEndMarker);
    // An unclosed last marker is scanned again from its start. Otherwise only a tail one character
    // shorter than the marker is kept, enough for a split one but too short to count a whole one
    // twice: were the marker 6 characters long, 100 bytes would resume at 95.
    scanned_ = tail != std::string::npos && data_.find(">>", tail) == std::string::npos
                   ? tail
                   : data_.size() - std::min(data_.size(), kEndMarker.size() - 1);
  }
  {
    // Closed under the lock: unread() asks the descriptor only before.
    std::lock_guard lock(mutex_);
    reader_.close();
    ended_ = true;
  }
  changed_.notify_all();
}

std::string StreamDrain::finish(std::chrono::milliseconds bound) {
  // The thread is already joined after an earlier finish(), so later calls, the destructor's
  // included, just return the data.
  if (!thread_.joinable()) {
    std::lock_guard lock(mutex_);
    return data_;
  }
  {
    std::unique_lock lock(mutex_);
    held_ = false;
    changed_.notify_all();
    if (!changed_.wait_for(lock, bound, [this] { return ended_; })) {
      cancelled_ = true;
      reader_.cancel();
      changed_.notify_all();
    }
  }
  // Joined with the lock released, because run() takes it to close the reader.
  thread_.join();
  std::lock_guard lock(mutex_);
  return data_;
}

SenderRun::SenderRun(const Command& command, SendOp op, std::size_t split)
    : op_(std::move(op)), started_at_(Clock::now()), split_(split) {
  op_.call_line = command.shell_line() + "  # standard input: the " + std::to_string(op_.body.size()) +
                  " bytes of body " + op_.sender + "#" + std::to_string(op_.number);
  child_.emplace(command.spawn());
  input_ = std::move(*child_->take_stdin());
  input_fd_ = input_.get();
  // Standard error is never held, so the sender cannot stall on a full error pipe.
  err_ = drain(child_->take_stderr(), false);
  writer_ = std::thread([this] { write(); });
}

// Without the release the writer would wait for released_ forever and the join would hang.
SenderRun::~SenderRun() {
  release();
  if (writer_.joinable()) writer_.join();
}

void SenderRun::write() {
  const std::string_view body = op_.body;
  // write_all's result is false in a condition when it succeeded. A failed first half still sets
  // first_half_written_, but the second half is then skipped.
  const bool first_ok = !write_all(input_fd_, body.substr(0, split_));
  {
    std::unique_lock lock(mutex_);
    first_half_written_ = true;
    changed_.notify_all();
    // The pipe stays open until the release, so that its unread bytes can be
    // asked for meanwhile.
    changed_.wait(lock, [this] { return released_; });
  }
  if (first_ok) static_cast<void>(write_all(input_fd_, body.substr(split_)));
  // Closing the pipe gives the sender its end of input.
  input_.reset();
}

bool SenderRun::first_half_written() const {
  std::lock_guard lock(mutex_);
  return first_half_written_;
}

bool SenderRun::first_half_read() const {
  if (!first_half_written()) return false;
  const std::optional<std::size_t> unread = unread_bytes(input_fd_);
  return !unread || *unread == 0;
}

void SenderRun::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

void SenderRun::kill() {
  op_.killed = true;
  child_->kill();
}

bool SenderRun::running() { return !child_->try_wait(); }

// Call it once: it joins the writer and moves op_ out. The release comes first, since the sender
// may be waiting for the rest of its input.
SendOp SenderRun::finish(std::chrono::milliseconds bound) {
  release();
  std::optional<ExitStatus> status = wait_bounded(*child_, bound);
  if (!status) {
    child_->kill();
    status = child_->wait();
    op_.ending = "did not end within " + std::to_string(bound.count() / 1000) + " s; the soak killed it";
  } else {
    op_.ending = status->describe();
  }
  op_.exit_code = status->code();
  writer_.join();
  op_.err = err_->finish(kStreamEndBound);
  op_.sent_seen = op_.err.find((op_.via == SendVia::Reply ? "REPLIED:" : "SENT:") + op_.target) != std::string::npos;
  op_.no_perch = op_.err.find("NO_PERCH:" + op_.target) != std::string::npos;
  return std::move(op_);
}

PollerRun::PollerRun(const Command& command, PollOp op, bool held) : op_(std::move(op)), started_at_(Clock::now()) {
  op_.call_line = command.shell_line();
  child_.emplace(command.spawn());
  out_ = drain(child_->take_stdout(), held);
  err_ = drain(child_->take_stderr(), false);
}

bool PollerRun::running() {
  if (ended_at_) return false;
  if (!child_->try_wait()) return true;
  // The time of the first look that found it ended, so the real end may be earlier.
  ended_at_ = Clock::now();
  return false;
}

PollOp PollerRun::finish(bool kill, std::chrono::milliseconds bound) {
  std::optional<ExitStatus> status;
  // A poller that beat the kill is not recorded as killed, and its real ending is kept.
  if (kill && child_->try_wait()) kill = false;  // it ended by itself first
  if (kill) {
    op_.killed = true;
    // A held reader stays held until the poller is dead, so a full pipe is still full when the
    // kill lands.
    child_->kill();
    status = child_->wait();
  } else {
    // A poller blocked on a full pipe could not end until its reader resumes.
    out_->release();
    status = wait_bounded(*child_, bound);
    if (!status) {
      op_.killed = true;
      if (op_.kind == PollKind::Final) op_.ended = false;
      child_->kill();
      status = child_->wait();
    }
  }
  if (!ended_at_) ended_at_ = Clock::now();
  op_.ending = status->describe();
  // Only a kill forced by the bound adds this note; one the caller asked for leaves the plain
  // status.
  if (!op_.ended || (op_.killed && !kill)) {
    op_.ending += "; it did not end within " + std::to_string(bound.count() / 1000) + " s and the soak killed it";
  }
  // Whatever it wrote before it ended is still in its pipe.
  op_.out = out_->finish(kStreamEndBound);
  op_.err = err_->finish(kStreamEndBound);
  return std::move(op_);
}

}  // namespace kivtest::soak
