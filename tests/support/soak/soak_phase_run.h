// What a workload's generator works through: the tool's command in the
// soak's home, the phase's clock and bounds, its random numbers, bodies in
// the run's alphabet, children whose every wait is bounded, and the one
// history every workload records into (workloads that run beside the others
// record from their own threads).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "home/kiv_command.h"
#include "soak_body.h"
#include "soak_history.h"
#include "soak_streams.h"

namespace kivtest::soak {

using Clock = std::chrono::steady_clock;

// What the status line shows.
struct Progress {
  std::string phase;
  std::chrono::seconds left{0};
  std::size_t sent = 0;
  std::size_t handed_over = 0;
};

// The run every phase shares: its home, its clock, its history.
class RunState {
 public:
  RunState(std::filesystem::path home, Alphabet alphabet, Clock::time_point started, Clock::time_point hard_end,
           std::function<bool()> stop_requested, std::function<void(const Progress&)> progress);

  const std::filesystem::path& home() const { return home_; }
  Alphabet alphabet() const { return alphabet_; }
  Clock::time_point started() const { return started_; }
  Clock::time_point hard_end() const { return hard_end_; }
  long long ms(Clock::time_point at) const;
  bool stop_requested() const { return stop_requested_ && stop_requested_(); }

  std::size_t add_phase(std::string name);
  void phase_ended(std::size_t phase);
  std::uint64_t next_number(const std::string& sender);
  std::size_t record(SendOp op);
  std::size_t record(PollOp op);
  std::size_t record(CallOp op);
  void note(std::size_t phase, std::string text);
  SendOp send_record(std::size_t index);
  PollOp poll_record(std::size_t index);
  // The history so far, taken out when the run is over.
  History take_history();

  void count_sent() { ++sent_; }
  void count_handed_over(std::size_t count) { handed_over_ += count; }
  void show_progress(const std::string& phase);

 private:
  std::filesystem::path home_;
  Alphabet alphabet_;
  Clock::time_point started_, hard_end_;
  std::function<bool()> stop_requested_;
  std::function<void(const Progress&)> progress_;
  std::mutex mutex_;
  History history_;
  std::map<std::string, std::uint64_t> numbers_;
  // Counted from the threads of workloads that run beside the others.
  std::atomic<std::size_t> sent_{0}, handed_over_{0};
  Clock::time_point next_progress_{};
};

class PhaseRun {
 public:
  PhaseRun(RunState& state, std::size_t phase, std::string name, std::uint64_t seed, Clock::time_point rounds_end,
           Clock::time_point phase_end);

  std::size_t phase() const { return phase_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& home() const { return state_.home(); }
  Command kiv() const { return kiv_command(state_.home()); }
  std::mt19937_64& random() { return random_; }
  Alphabet alphabet() const { return state_.alphabet(); }

  // When the phase starts no new round; when its last step must be over.
  Clock::time_point rounds_end() const { return rounds_end_; }
  Clock::time_point phase_end() const { return phase_end_; }
  // `wanted`, cut to what is left of the phase's time and kPhaseOverrun, and
  // of the run's hard bound (never below 0): a call that hangs costs its
  // phase, not the phases after it.
  std::chrono::milliseconds bound(std::chrono::milliseconds wanted) const;
  // bound(wanted), but at least the least of `wanted` and kFairPollWait
  // while the run itself lasts: for the calls that end a phase.
  std::chrono::milliseconds fair_bound(std::chrono::milliseconds wanted) const;

 private:
  CallOp run_call(const Command& command, std::string label, std::chrono::milliseconds cut, std::string input,
                  std::string perch);

 public:
  // Interrupted, or the run's hard bound has passed.
  bool stopping() const;
  long long now_ms() const { return state_.ms(Clock::now()); }
  long long ms(Clock::time_point at) const { return state_.ms(at); }

  // A fresh body to `target` from `sender`, in the run's alphabet.
  std::string make_message(const std::string& target, const std::string& sender, std::size_t payload_size,
                           std::uint64_t& number);
  std::size_t small_size() { return std::uniform_int_distribution<std::size_t>(1, 8192)(random_); }
  std::size_t large_size() { return std::uniform_int_distribution<std::size_t>(100 * 1024, 300 * 1024)(random_); }

  // `deliver`/`send`/`send --deferred` of a fresh message, started; held
  // before its last bytes when `held` (SenderRun::release lets them go).
  std::unique_ptr<SenderRun> start_sender(const std::string& target, const std::string& sender, SendVia via,
                                          std::size_t payload_size, bool held);
  // Waits for it (bounded by `wait`, then kills it) and records it.
  std::size_t finish_sender(SenderRun& sender, std::chrono::milliseconds wait, bool fair = false);
  // Sends one message and waits for the sender: its record.
  SendOp send(const std::string& target, const std::string& sender, SendVia via, std::size_t payload_size);
  // The same for a phase's last message: its sender gets the wait a call is
  // promised even past its phase's time, as the phase's last poll does.
  SendOp send_last(const std::string& target, const std::string& sender, std::size_t payload_size);

  std::unique_ptr<PollerRun> start_poller(const std::string& perch, PollKind kind, bool held);
  // Kills it when `kill`, else waits for it (bounded by `wait`, then kills
  // it), and records it.
  std::size_t finish_poller(std::unique_ptr<PollerRun>& poller, bool kill, std::chrono::milliseconds wait);

  // Runs one call to its end (bounded by `wait`, then killed) with `input`
  // on its standard input, and records it under `label`.
  CallOp call(const Command& command, std::string label, std::chrono::milliseconds wait, std::string input = {},
              std::string perch = {});
  // The same, bounded by fair_bound: a call the verdict judges on its own
  // that must not be cut short by its phase's time.
  CallOp call_fairly(const Command& command, std::string label, std::chrono::milliseconds wait, std::string input);

  // Records an operation a workload made or marked itself.
  std::size_t record(PollOp op) { return state_.record(std::move(op)); }
  std::size_t record(CallOp op) { return state_.record(std::move(op)); }
  // Copies of what was recorded.
  SendOp send_record(std::size_t index) { return state_.send_record(index); }
  PollOp poll_record(std::size_t index) { return state_.poll_record(index); }

  void note(std::string text) { state_.note(phase_, std::move(text)); }
  void show_progress() { state_.show_progress(name_); }

 private:
  RunState& state_;
  std::size_t phase_;
  std::string name_;
  std::mt19937_64 random_;
  Clock::time_point rounds_end_, phase_end_;
};

// Every wait on one child has at most this bound, before the phase's and the
// run's own.
inline constexpr std::chrono::milliseconds kCallBound{15000};
// How far past its end a phase's waits may go: its pollers' last hand-over
// and the final poll take their few seconds there.
inline constexpr std::chrono::milliseconds kPhaseOverrun{3000};
// The least wait that judges a poller that did not end: a normal send wakes a
// waiting poller within 2 s. A poll gets it even past its phase's time; one
// the run's own end cuts shorter judges nothing.
inline constexpr std::chrono::milliseconds kFairPollWait{2000};

}  // namespace kivtest::soak
