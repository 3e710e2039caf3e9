/*
 * Starts the tool's senders, pollers and single calls for a phase, waits for them within time
 * bounds, and files the outcome in a history the run's phases share. PhaseRun fills an operation
 * record when it starts a child, completes it once the child has ended or been killed, and hands
 * it to RunState, whose record() returns an index for reading it back. One mutex in RunState
 * guards the history and the per-sender numbers, because workloads may record from several
 * threads. take_history empties that store, so it comes after the last record.
 */
#include "soak_phase_run.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace kivtest::soak {
namespace {

std::vector<std::pair<std::size_t, long long>> arrivals_ms(
    const RunState& state, const std::vector<std::pair<std::size_t, Clock::time_point>>& arrivals) {
  std::vector<std::pair<std::size_t, long long>> ms;
  ms.reserve(arrivals.size());
  for (const auto& [bytes, at] : arrivals) ms.emplace_back(bytes, state.ms(at));
  return ms;
}

}  // namespace

RunState::RunState(std::filesystem::path home, Alphabet alphabet, Clock::time_point started, Clock::time_point hard_end,
                   std::function<bool()> stop_requested, std::function<void(const Progress&)> progress)
    : home_(std::move(home)),
      alphabet_(alphabet),
      started_(started),
      hard_end_(hard_end),
      stop_requested_(std::move(stop_requested)),
      progress_(std::move(progress)) {}

// Counts from the run's start and drops the fraction of a millisecond; a point before the start
// gives a negative number.
long long RunState::ms(Clock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - started_).count();
}

std::size_t RunState::add_phase(std::string name) {
  std::lock_guard lock(mutex_);
  history_.phases.push_back(std::move(name));
  history_.phase_started_ms.push_back(ms(Clock::now()));
  // The end starts out equal to the start, so a phase that never reaches phase_ended shows a
  // length of 0 and the three vectors keep the same size.
  history_.phase_ended_ms.push_back(history_.phase_started_ms.back());
  return history_.phases.size() - 1;
}

void RunState::phase_ended(std::size_t phase) {
  std::lock_guard lock(mutex_);
  history_.phase_ended_ms[phase] = ms(Clock::now());
}

// A sender not seen before starts from the map's 0, so its first message gets number 1. The count
// belongs to the sender for the whole run, across phases and targets.
std::uint64_t RunState::next_number(const std::string& sender) {
  std::lock_guard lock(mutex_);
  return ++numbers_[sender];
}

// The index stays good until take_history, since records are only appended.
std::size_t RunState::record(SendOp op) {
  std::lock_guard lock(mutex_);
  history_.sends.push_back(std::move(op));
  return history_.sends.size() - 1;
}

std::size_t RunState::record(PollOp op) {
  std::lock_guard lock(mutex_);
  history_.polls.push_back(std::move(op));
  return history_.polls.size() - 1;
}

std::size_t RunState::record(CallOp op) {
  std::lock_guard lock(mutex_);
  history_.calls.push_back(std::move(op));
  return history_.calls.size() - 1;
}

// Returns a copy, because a reference could dangle once another thread's record makes the vector
// grow.
SendOp RunState::send_record(std::size_t index) {
  std::lock_guard lock(mutex_);
  return history_.sends[index];
}

PollOp RunState::poll_record(std::size_t index) {
  std::lock_guard lock(mutex_);
  return history_.polls[index];
}

void RunState::note(std::size_t phase, std::string text) {
  std::lock_guard lock(mutex_);
  history_.notes.push_back({phase, std::move(text)});
}

History RunState::take_history() {
  std::lock_guard lock(mutex_);
  return std::move(history_);
}

// Calls closer than 250 ms to the last shown one return without output. progress_ runs with mutex_
// held, so it must not call back into a method that takes the lock.
void RunState::show_progress(const std::string& phase) {
  if (!progress_) return;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (now < next_progress_) return;
  next_progress_ = now + std::chrono::milliseconds(250);
  const auto planned_end = hard_end_ - std::chrono::seconds(10);
  // The time shown counts down to ten seconds before the hard end: with 25 s to go it says 15, and
  // in the last ten seconds it stays at 0.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(std::max(planned_end - now, Clock::duration::zero()));
  progress_({phase, left, sent_, handed_over_});
}

PhaseRun::PhaseRun(RunState& state, std::size_t phase, std::string name, std::uint64_t seed,
                   Clock::time_point rounds_end, Clock::time_point phase_end)
    : state_(state),
      phase_(phase),
      name_(std::move(name)),
      random_(seed),
      rounds_end_(rounds_end),
      phase_end_(phase_end) {}

// With `wanted` 15000 ms, a phase that ended 1 s ago and a distant hard end, 2000 ms of the
// overrun are left and that is the result. `wanted` must not be negative, or std::clamp gets its
// limits the wrong way round.
std::chrono::milliseconds PhaseRun::bound(std::chrono::milliseconds wanted) const {
  const auto end = std::min(state_.hard_end(), phase_end_ + kPhaseOverrun);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), wanted);
}

std::chrono::milliseconds PhaseRun::fair_bound(std::chrono::milliseconds wanted) const {
  const std::chrono::milliseconds fair = std::min(wanted, kFairPollWait);
  const std::chrono::milliseconds cut = bound(wanted);
  // Example: `wanted` is 15000 ms and the phase ended 2.5 s ago, so `cut` is 500 and `fair` 2000.
  // The result is then 2000, or what the run has left if that is less.
  if (cut >= fair) return cut;
  const auto run_left = std::chrono::duration_cast<std::chrono::milliseconds>(state_.hard_end() - Clock::now());
  return std::clamp(run_left, std::chrono::milliseconds(0), fair);
}

bool PhaseRun::stopping() const { return state_.stop_requested() || Clock::now() >= state_.hard_end(); }

// The payload is drawn from the phase's own generator, so equal seeds give equal payloads only
// while the draws come in the same order.
std::string PhaseRun::make_message(const std::string& target, const std::string& sender, std::size_t payload_size,
                                   std::uint64_t& number) {
  number = state_.next_number(sender);
  return make_body(target, sender, number, random_payload(random_, payload_size, alphabet()));
}

std::unique_ptr<SenderRun> PhaseRun::start_sender(const std::string& target, const std::string& sender, SendVia via,
                                                  std::size_t payload_size, bool held) {
  SendOp op;
  op.phase = phase_;
  op.target = target;
  op.sender = sender;
  op.via = via;
  // make_message also fills op.number through its reference parameter, so the record and the body
  // carry the same number.
  op.body = make_message(target, sender, payload_size, op.number);
  Command command = kiv().arg(via == SendVia::Deliver ? "deliver" : via == SendVia::Reply ? "reply" : "send").arg(target);
  command.arg(sender);
  if (via == SendVia::SendDeferred) command.arg("--deferred");
  command.stdout_mode(Stdio::Null);
  // Held senders are held before their last bytes, so that the writes of a
  // released round end within a moment of each other, large bodies' too.
  constexpr std::size_t kHeldTail = 64;
  // A held body of 10000 bytes is split at 9936; one of 50 bytes keeps back half and is split at
  // 25. When not held, the split is the full size and nothing is kept back.
  const std::size_t split =
      held ? op.body.size() - std::min<std::size_t>(op.body.size() / 2, kHeldTail) : op.body.size();
  op.started_ms = now_ms();
  return std::make_unique<SenderRun>(command, std::move(op), split);
}

// The release comes first, since a held sender still lacks its last bytes and waiting for it would
// only use up the bound.
std::size_t PhaseRun::finish_sender(SenderRun& sender, std::chrono::milliseconds wait, bool fair) {
  sender.release();
  const std::chrono::milliseconds cut = fair ? fair_bound(wait) : bound(wait);
  SendOp op = sender.finish(cut);
  // Killed before a call's own bound (the phase's or the run's time was up,
  // or the caller wanted no wait): how it would have ended is unknown, as
  // for a sender the soak kills on purpose.
  if (cut < kCallBound && !op.exit_code) op.killed = true;
  op.ended_ms = now_ms();
  if (op.sent_seen) state_.count_sent();
  return state_.record(std::move(op));
}

SendOp PhaseRun::send(const std::string& target, const std::string& sender, SendVia via, std::size_t payload_size) {
  std::unique_ptr<SenderRun> run = start_sender(target, sender, via, payload_size, false);
  return state_.send_record(finish_sender(*run, kCallBound));
}

SendOp PhaseRun::send_last(const std::string& target, const std::string& sender, std::size_t payload_size) {
  std::unique_ptr<SenderRun> run = start_sender(target, sender, SendVia::Deliver, payload_size, false);
  return state_.send_record(finish_sender(*run, kCallBound, true));
}

// Final gets both --setup and --once, Long gets neither, and other kinds get --once alone.
std::unique_ptr<PollerRun> PhaseRun::start_poller(const std::string& perch, PollKind kind, bool held) {
  Command command = kiv().arg("poll").arg(perch);
  if (kind == PollKind::Final) command.arg("--setup");
  if (kind != PollKind::Long) command.arg("--once");
  command.stdin_mode(Stdio::Null);
  PollOp op;
  op.phase = phase_;
  op.perch = perch;
  op.kind = kind;
  auto poller = std::make_unique<PollerRun>(command, std::move(op), held);
  return poller;
}

// Takes the poller over: it is destroyed here and the caller's pointer is null afterwards, so what
// the record needs from it is read before the reset.
std::size_t PhaseRun::finish_poller(std::unique_ptr<PollerRun>& poller, bool kill, std::chrono::milliseconds wait) {
  const Clock::time_point started = poller->started_at();
  // A phase's last poll is judged on the least wait a poller is promised,
  // also when its phase's time is up; only the run's own end cuts it shorter.
  const std::chrono::milliseconds fair = std::min(wait, kFairPollWait);
  const std::chrono::milliseconds cut = !kill && poller->kind() == PollKind::Final ? fair_bound(wait) : bound(wait);
  PollOp op = poller->finish(kill, cut);
  // True when the poller had to be stopped without the caller asking for a kill. A Final poll with
  // 800 ms of the run left is cut at 800, below the fair 2000, and so is marked time_up; one that
  // ended by itself within the 800 ms is not.
  const bool cut_by_its_bound = !op.ended || (op.killed && !kill);
  if (cut_by_its_bound && cut < fair && op.kind == PollKind::Final) {
    op.time_up = true;
    op.ending += " (the run's time was up: " + std::to_string(cut.count()) + " ms of its " +
                 std::to_string(wait.count()) + " ms; not judged)";
  }
  op.started_ms = state_.ms(started);
  // Without an end time of its own, the poller counts as ended now.
  op.ended_ms = state_.ms(poller->ended_at().value_or(Clock::now()));
  op.arrivals = arrivals_ms(state_, poller->arrivals());
  state_.count_handed_over(poller->handed_over());
  poller.reset();
  return state_.record(std::move(op));
}

CallOp PhaseRun::call(const Command& command, std::string label, std::chrono::milliseconds wait, std::string input,
                      std::string perch) {
  return run_call(command, std::move(label), bound(wait), std::move(input), std::move(perch));
}

CallOp PhaseRun::call_fairly(const Command& command, std::string label, std::chrono::milliseconds wait,
                             std::string input) {
  return run_call(command, std::move(label), fair_bound(wait), std::move(input), {});
}

// The caller has already worked out `cut`, which is the only difference between call and
// call_fairly. The call is recorded in both cases, killed or not.
CallOp PhaseRun::run_call(const Command& command, std::string label, std::chrono::milliseconds cut, std::string input,
                          std::string perch) {
  CallOp op;
  op.phase = phase_;
  op.label = std::move(label);
  op.perch = std::move(perch);
  op.call_line = command.shell_line();
  op.started_ms = now_ms();
  Child child = command.spawn();
  std::thread writer;
  if (std::optional<UniqueFd> in = child.take_stdin()) {
    // Written from its own thread, because a child that does not read would block a large write
    // and the deadline below would never be checked. Closing the pipe afterwards gives the child
    // its end of input.
    writer = std::thread([pipe = std::move(*in), bytes = std::move(input)]() mutable {
      static_cast<void>(write_all(pipe.get(), bytes));
      pipe.reset();
    });
  }
  // A child blocks once an unread pipe is full, so both streams get their drain before the wait
  // starts.
  StreamDrain out(child.take_stdout().value_or(UniqueFd()), false);
  StreamDrain err(child.take_stderr().value_or(UniqueFd()), false);
  const auto deadline = Clock::now() + cut;
  std::optional<ExitStatus> status;
  // The child is asked before the clock, so even a `cut` of 0 gives it one check. Leaving the loop
  // with no status means the deadline passed.
  while (!(status = child.try_wait()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool killed = !status;
  if (killed) {
    child.kill();
    status = child.wait();
  }
  op.ended_ms = now_ms();
  // Joined only once the child has ended: before that, the writer could still be stuck on a full
  // pipe.
  if (writer.joinable()) writer.join();
  constexpr std::chrono::milliseconds kStreamEnd{3000};
  op.out = out.finish(kStreamEnd);
  op.err = err.finish(kStreamEnd);
  op.exit_code = status->code();
  op.ending = status->describe() + (killed ? "; it did not end in time and the soak killed it" : "");
  // A killed call may have done its work before the kill, so it counts neither as Ok nor as
  // Refused.
  op.outcome = killed ? Outcome::Unknown : op.exit_code == 0 ? Outcome::Ok : Outcome::Refused;
  state_.record(op);
  return op;
}

}  // namespace kivtest::soak
