#include "soak_generator.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "home/kiv_command.h"
#include "soak_body.h"
#include "soak_streams.h"

namespace kivtest::soak {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kTarget = "soak";
constexpr std::size_t kSendersPerRound = 6;
// Every wait on a child has this bound.
constexpr milliseconds kCallBound{15000};
// How long senders stay between the halves of their bodies: tools that look
// at their inbox every 50 ms see what a held sender has written so far.
constexpr milliseconds kHold{150};
// The first round of a phase is held longer, for a machine under load.
constexpr milliseconds kFirstHold{500};
// How long a held reader stays held while its poller fills its pipe.
constexpr milliseconds kFill{300};
constexpr std::size_t kHeldTail = 64;
constexpr std::size_t kLargeMin = 100 * 1024, kLargeMax = 300 * 1024;

struct PhasePlan {
  bool kill_senders = false;
  bool kill_pollers = false;
  bool fill_reader = false;
  bool forced_poll_steps = false;
};

constexpr PhasePlan kPlans[] = {
    {.forced_poll_steps = true}, {.kill_senders = true}, {.kill_pollers = true}, {.fill_reader = true}};

class Generator {
 public:
  Generator(const std::filesystem::path& home, const GeneratorSettings& settings)
      : home_(home), settings_(settings), random_(settings.seed) {}

  History run() {
    history_.target = kTarget;
    for (const char* name : kPhaseNames) history_.phases.emplace_back(name);
    set_up();
    const auto started = Clock::now();
    end_ = started + settings_.duration;
    const std::size_t phases = std::size(kPlans);
    for (phase_ = 0; phase_ < phases && !stopping(); ++phase_) {
      phase_end_ = started + settings_.duration * static_cast<long>(phase_ + 1) / static_cast<long>(phases);
      run_phase(kPlans[phase_]);
    }
    return std::move(history_);
  }

 private:
  bool stopping() const { return settings_.stop_requested && settings_.stop_requested(); }

  Command kiv() const { return kiv_command(home_); }

  void set_up() {
    Output setup;
    try {
      setup = kiv().arg("setup").arg(kTarget).stdin_mode(Stdio::Null).run();
    } catch (const std::system_error& error) {
      throw StartError("cannot run the tool: " + describe_error(error));
    }
    if (!setup.status.success()) {
      throw StartError("the tool cannot set up a perch: " + kiv().arg("setup").arg(kTarget).shell_line() + " ended with " +
                       setup.status.describe() + "; standard error: " + setup.err);
    }
  }

  // One phase: its forced steps, rounds of senders until its time is up
  // with both pollers running, then the pollers stopped and the rest handed
  // over by one last poll --once.
  void run_phase(const PhasePlan& plan) {
    plan_ = plan;
    first_round_ = true;
    next_poller_kill_ = Clock::now() + random_wait(150, 700);
    if (plan.forced_poll_steps) {
      arrival_while_printing();
      two_pollers_one_batch();
    }
    start_pollers();
    do {
      round();
    } while (Clock::now() < phase_end_ && !stopping());
    end_phase();
  }

  // --- the pollers ---

  std::unique_ptr<PollerRun> start_poller(PollKind kind, bool held) {
    Command command = kiv().arg("poll").arg(kTarget);
    if (kind != PollKind::Long) command.arg("--once");
    if (kind == PollKind::Final) command.arg("--setup");
    command.stdin_mode(Stdio::Null);
    PollOp op;
    op.phase = phase_;
    op.kind = kind;
    return std::make_unique<PollerRun>(command, std::move(op), held);
  }

  void start_pollers() {
    polling_ = true;
    if (!long_) long_ = start_poller(PollKind::Long, false);
    if (!once_) once_ = start_poller(PollKind::Once, false);
  }

  void record(std::unique_ptr<PollerRun>& poller, bool kill) {
    PollOp op = poller->finish(kill, kCallBound);
    handed_over_done_ += poller->handed_over();
    poller.reset();
    history_.polls.push_back(std::move(op));
  }

  // Between the steps of a phase: pollers that ended are recorded and
  // started again; in the phase that kills pollers, one is killed now and
  // then.
  void service() {
    for (auto& extra : extras_) {
      if (extra && !extra->running()) record(extra, false);
    }
    std::erase(extras_, nullptr);
    if (once_ && !once_->running()) record(once_, false);
    if (long_ && !long_->running()) record(long_, false);
    if (plan_.kill_pollers && polling_ && Clock::now() >= next_poller_kill_) {
      std::unique_ptr<PollerRun>& victim = std::bernoulli_distribution(0.5)(random_) ? long_ : once_;
      if (victim) record(victim, true);
      next_poller_kill_ = Clock::now() + random_wait(150, 700);
    }
    if (polling_) start_pollers();
    report_progress();
  }

  void pause(milliseconds length) {
    const auto until = Clock::now() + length;
    while (Clock::now() < until) {
      service();
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  template <typename Done>
  void wait_for(Done done, milliseconds bound) {
    const auto until = Clock::now() + bound;
    while (!done() && Clock::now() < until) {
      service();
      std::this_thread::sleep_for(milliseconds(2));
    }
  }

  // --- the senders ---

  SenderRun* start_sender(std::vector<std::unique_ptr<SenderRun>>& senders, const std::string& sender, SendVia via,
                          std::size_t payload_size, bool halves) {
    SendOp op;
    op.phase = phase_;
    op.sender = sender;
    op.number = ++numbers_[sender];
    op.via = via;
    op.body = make_body(sender, op.number, random_payload(random_, payload_size));
    Command command = kiv().arg(via == SendVia::Deliver ? "deliver" : "send").arg(kTarget).arg(sender);
    if (via == SendVia::SendDeferred) command.arg("--deferred");
    command.stdout_mode(Stdio::Null);
    // Held senders are held before their last bytes, so that the writes of a
    // released round end within a moment of each other, large bodies' too.
    const std::size_t split = halves ? op.body.size() - std::min<std::size_t>(op.body.size() / 2, kHeldTail) : op.body.size();
    senders.push_back(std::make_unique<SenderRun>(command, std::move(op), split));
    return senders.back().get();
  }

  void finish_senders(std::vector<std::unique_ptr<SenderRun>>& senders) {
    for (auto& sender : senders) {
      sender->release();
      wait_for([&] { return !sender->running(); }, kCallBound);
      SendOp op = sender->finish(kTarget, milliseconds(0));
      if (op.sent_seen) ++sent_;
      history_.sends.push_back(std::move(op));
    }
    senders.clear();
  }

  // Normal messages sent one after the other, the first one larger than a
  // pipe holds.
  void send_batch(std::size_t count) {
    std::vector<std::unique_ptr<SenderRun>> senders;
    for (std::size_t i = 0; i < count; ++i) {
      start_sender(senders, "b" + std::to_string(i % 3 + 1), SendVia::Deliver, i == 0 ? kLargeMin : small_size(), false);
      finish_senders(senders);
    }
  }

  std::size_t small_size() { return std::uniform_int_distribution<std::size_t>(1, 8192)(random_); }
  std::size_t large_size() { return std::uniform_int_distribution<std::size_t>(kLargeMin, kLargeMax)(random_); }
  milliseconds random_wait(int low, int high) { return milliseconds(std::uniform_int_distribution<int>(low, high)(random_)); }

  SendVia random_via() {
    const int pick = std::uniform_int_distribution<int>(0, 9)(random_);
    return pick < 5 ? SendVia::Deliver : pick < 8 ? SendVia::Send : SendVia::SendDeferred;
  }

  // A round: every sender writes the first half of its body and is held
  // there until all have read it; then all second halves go at once, so that
  // the senders' writes, namings and renames meet.
  void round() {
    service();
    if (plan_.fill_reader && long_) long_->hold();
    std::vector<std::unique_ptr<SenderRun>> senders;
    for (std::size_t i = 0; i < kSendersPerRound; ++i) {
      const bool large = (plan_.fill_reader && i == 0) || std::bernoulli_distribution(1.0 / 6)(random_);
      start_sender(senders, "s" + std::to_string(i + 1), random_via(), large ? large_size() : small_size(), true);
    }
    wait_for([&] { return std::all_of(senders.begin(), senders.end(), [](auto& s) { return s->first_half_read(); }); },
             kCallBound);
    pause(first_round_ ? kFirstHold : kHold);
    first_round_ = false;
    if (plan_.kill_senders) {
      std::shuffle(senders.begin(), senders.end(), random_);
      const std::size_t kills = std::uniform_int_distribution<std::size_t>(1, kSendersPerRound / 2)(random_);
      for (std::size_t i = 0; i < kills; ++i) senders[i]->kill();
    }
    for (auto& sender : senders) sender->release();
    if (plan_.kill_senders && std::bernoulli_distribution(0.5)(random_)) {
      // And one killed at a random moment after its release.
      pause(random_wait(0, 20));
      senders.back()->kill();
    }
    finish_senders(senders);
    if (plan_.fill_reader && long_) {
      // Its pipe full and messages pending: kill it there.
      pause(kFill);
      record(long_, true);
    }
  }

  // --- the forced steps ---

  // A poll --once prints a batch with its reader held, and a message
  // arrives meanwhile: it must be left pending, not removed with the batch.
  void arrival_while_printing() {
    send_batch(3);
    std::unique_ptr<PollerRun> poller = start_poller(PollKind::Once, true);
    wait_for([&] { return poller->has_printed(); }, kCallBound);
    pause(kFill);
    send_batch(1);
    pause(milliseconds(50));
    poller->release();
    wait_for([&] { return !poller->running(); }, kCallBound);
    record(poller, false);
  }

  // Two poll --once started on one pending batch, both readers held while
  // they start: only one may hand each message over.
  void two_pollers_one_batch() {
    send_batch(3);
    std::unique_ptr<PollerRun> first = start_poller(PollKind::Once, true);
    std::unique_ptr<PollerRun> second = start_poller(PollKind::Once, true);
    // One of them prints; a tool whose pollers take turns keeps the other
    // waiting, so the wait for both is short.
    wait_for([&] { return first->has_printed() || second->has_printed(); }, kCallBound);
    wait_for([&] { return first->has_printed() && second->has_printed(); }, milliseconds(1000));
    pause(kFill);
    for (auto* poller : {&first, &second}) {
      (*poller)->release();
      extras_.push_back(std::move(*poller));
    }
  }

  // Stops the perch (the pollers end), sends one normal message, and one
  // poll --once must hand over everything still pending.
  void end_phase() {
    polling_ = false;
    static_cast<void>(kiv().arg("stop").arg(kTarget).stdin_mode(Stdio::Null).run());
    for (auto* slot : {&long_, &once_}) {
      if (*slot) record(*slot, false);
    }
    for (auto& extra : extras_) record(extra, false);
    extras_.clear();
    std::vector<std::unique_ptr<SenderRun>> senders;
    start_sender(senders, "s0", SendVia::Deliver, small_size(), false);
    finish_senders(senders);
    std::unique_ptr<PollerRun> last = start_poller(PollKind::Final, false);
    record(last, false);
  }

  void report_progress() {
    if (!settings_.progress) return;
    const auto now = Clock::now();
    if (now < next_progress_) return;
    next_progress_ = now + milliseconds(250);
    std::size_t handed_over = handed_over_done_;
    for (const auto* poller : {&long_, &once_}) {
      if (*poller) handed_over += (*poller)->handed_over();
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(std::max(end_ - now, Clock::duration::zero()));
    settings_.progress({kPhaseNames[phase_], left, sent_, handed_over});
  }

  std::filesystem::path home_;
  const GeneratorSettings& settings_;
  std::mt19937_64 random_;
  History history_;
  std::map<std::string, std::uint64_t> numbers_;
  std::size_t phase_ = 0;
  PhasePlan plan_;
  Clock::time_point end_, phase_end_, next_poller_kill_, next_progress_;
  bool polling_ = false;
  bool first_round_ = true;
  std::unique_ptr<PollerRun> long_, once_;
  std::vector<std::unique_ptr<PollerRun>> extras_;
  std::size_t sent_ = 0, handed_over_done_ = 0;
};

}  // namespace

History run_generator(const std::filesystem::path& home, const GeneratorSettings& settings) {
  try {
    return Generator(home, settings).run();
  } catch (const std::system_error& error) {
    throw StartError("cannot run the tool: " + describe_error(error));
  }
}

}  // namespace kivtest::soak
