#include "soak_one_perch.h"

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "soak_phase_end.h"
#include "soak_phase_run.h"

namespace kivtest::soak {
namespace {

using std::chrono::milliseconds;

constexpr std::size_t kSendersPerRound = 6;
// How long senders stay between the halves of their bodies: tools that look
// at their inbox every 50 ms see what a held sender has written so far. A
// phase too short for a dozen rounds of it holds them shorter.
constexpr milliseconds kHold{150};
// The first round of a phase is held longer, for a machine under load.
constexpr milliseconds kFirstHold{500};
// How long a held reader stays held while its poller fills its pipe; in a
// phase too short for a dozen rounds of it, twice the hold.
constexpr milliseconds kFill{300}, kShortestFill{100};
constexpr std::size_t kRoundsWanted = 12;
// The label of the mark each round leaves in the history.
constexpr const char* kRoundLabel = "round";

class OnePerch {
 public:
  OnePerch(PhaseRun& run, const OnePerchPlan& plan)
      : run_(run), plan_(plan), perch_("soak" + std::to_string(run.phase())) {}

  void run() {
    const auto rounds_time = std::chrono::duration_cast<milliseconds>(run_.rounds_end() - Clock::now());
    hold_ = std::clamp(rounds_time / static_cast<long>(3 * kRoundsWanted), milliseconds(20), kHold);
    const CallOp setup = run_.call(run_.kiv().arg("setup").arg(perch_).stdin_mode(Stdio::Null), "setup", kCallBound);
    if (setup.outcome != Outcome::Ok) {
      run_.note("`setup " + perch_ + "` " + setup.ending + ": the phase's rounds were not run");
      return;
    }
    next_poller_kill_ = Clock::now() + random_wait(150, 700);
    if (plan_.forced_poll_steps) {
      arrival_while_printing();
      two_pollers_one_batch();
    }
    start_pollers();
    bool first = true;
    do {
      CallOp mark;
      mark.phase = run_.phase();
      mark.label = kRoundLabel;
      mark.perch = perch_;
      mark.outcome = Outcome::Ok;
      mark.started_ms = run_.now_ms();
      round(first);
      first = false;
      mark.ended_ms = run_.now_ms();
      mark.call_line = "(a round of " + std::to_string(kSendersPerRound) + " senders held and released together)";
      run_.record(std::move(mark));
    } while (Clock::now() < run_.rounds_end() && !run_.stopping());
    polling_ = false;
    PhaseEnd end{.perch = perch_,
                 .service = [this] { service(); },
                 .handed_over = [this] { return handed_over(); },
                 .expected = expected(),
                 .last_sent_ms = last_sent_ms_,
                 .stop_pollers = [this](milliseconds wait) { stop_pollers(wait); }};
    end_phase(run_, end);
  }

 private:
  // --- the pollers ---

  void start_pollers() {
    polling_ = true;
    if (!long_) long_ = run_.start_poller(perch_, PollKind::Long, false);
    if (!once_) once_ = run_.start_poller(perch_, PollKind::Once, false);
  }

  void record(std::unique_ptr<PollerRun>& poller, bool kill, milliseconds wait = kCallBound) {
    for (auto& key : poller->ended_bodies()) handed_.insert(std::move(key));
    const std::size_t index = run_.finish_poller(poller, kill, wait);
    for (auto& key : ended_keys(run_.poll_record(index).out)) handed_.insert(std::move(key));
  }

  static std::vector<MessageKey> ended_keys(const std::string& out) {
    std::vector<MessageKey> keys;
    for (const FoundBody& body : scan_bodies(out)) {
      if (body.state == FoundBody::State::Whole) keys.emplace_back(body.sender, body.number);
    }
    return keys;
  }

  std::set<MessageKey> handed_over() const {
    std::set<MessageKey> seen = handed_;
    for (const auto* poller : {&long_, &once_}) {
      if (*poller) {
        for (auto& key : (*poller)->ended_bodies()) seen.insert(std::move(key));
      }
    }
    return seen;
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
      std::unique_ptr<PollerRun>& victim = std::bernoulli_distribution(0.5)(run_.random()) ? long_ : once_;
      if (victim) record(victim, true);
      next_poller_kill_ = Clock::now() + random_wait(150, 700);
    }
    if (polling_) start_pollers();
    run_.show_progress();
  }

  void stop_pollers(milliseconds wait) {
    for (auto* slot : {&long_, &once_}) {
      if (*slot) record(*slot, false, wait);
    }
    for (auto& extra : extras_) record(extra, false, wait);
    extras_.clear();
  }

  void pause(milliseconds length) {
    const auto until = Clock::now() + run_.bound(length);
    while (Clock::now() < until) {
      service();
      std::this_thread::sleep_for(milliseconds(5));
    }
  }

  template <typename Done>
  bool wait_for(Done done, milliseconds bound) {
    const auto until = Clock::now() + run_.bound(bound);
    while (!done() && Clock::now() < until) {
      service();
      std::this_thread::sleep_for(milliseconds(2));
    }
    return done();
  }

  // --- the senders ---

  void finish_senders(std::vector<std::unique_ptr<SenderRun>>& senders) {
    for (auto& sender : senders) {
      sender->release();
      wait_for([&] { return !sender->running(); }, kCallBound);
      const SendOp op = run_.send_record(run_.finish_sender(*sender, milliseconds(0)));
      if (op.outcome() == Outcome::Ok || (op.killed && op.sent_seen)) {
        sent_.push_back({op.sender, op.number, op.via, op.started_ms, op.ended_ms});
        last_sent_ms_ = op.ended_ms;
      }
    }
    senders.clear();
  }

  // Normal messages sent one after the other, the first one larger than a
  // pipe holds.
  void send_batch(std::size_t count) {
    std::vector<std::unique_ptr<SenderRun>> senders;
    for (std::size_t i = 0; i < count; ++i) {
      senders.push_back(run_.start_sender(perch_, "b" + std::to_string(i % 3 + 1), SendVia::Deliver,
                                          i == 0 ? 100 * 1024 : run_.small_size(), false));
      finish_senders(senders);
    }
  }

  milliseconds random_wait(int low, int high) {
    return milliseconds(std::uniform_int_distribution<int>(low, high)(run_.random()));
  }

  SendVia random_via() {
    const int pick = std::uniform_int_distribution<int>(0, 9)(run_.random());
    return pick < 5 ? SendVia::Deliver : pick < 8 ? SendVia::Send : SendVia::SendDeferred;
  }

  // A round: every sender writes the first half of its body and is held
  // there until all have read it; then all second halves go at once, so that
  // the senders' writes, namings and renames meet.
  void round(bool first) {
    service();
    if (plan_.fill_reader && long_) long_->hold();
    std::vector<std::unique_ptr<SenderRun>> senders;
    for (std::size_t i = 0; i < kSendersPerRound; ++i) {
      const bool large = (plan_.fill_reader && i == 0) || std::bernoulli_distribution(1.0 / 6)(run_.random());
      senders.push_back(run_.start_sender(perch_, "s" + std::to_string(i + 1), random_via(),
                                          large ? run_.large_size() : run_.small_size(), true));
    }
    const bool read = wait_for(
        [&] { return std::all_of(senders.begin(), senders.end(), [](auto& s) { return s->first_half_read(); }); },
        kCallBound);
    if (read) {
      pause(first ? std::max(hold_, kFirstHold) : hold_);
    } else {
      run_.note("a round's senders had not all read their first halves after " +
                std::to_string(kCallBound.count() / 1000) + " s; released without their hold");
    }
    if (plan_.kill_senders) {
      std::shuffle(senders.begin(), senders.end(), run_.random());
      const std::size_t kills = std::uniform_int_distribution<std::size_t>(1, kSendersPerRound / 2)(run_.random());
      for (std::size_t i = 0; i < kills; ++i) senders[i]->kill();
    }
    for (auto& sender : senders) sender->release();
    if (plan_.kill_senders && std::bernoulli_distribution(0.5)(run_.random())) {
      // And one killed at a random moment after its release.
      pause(random_wait(0, 20));
      senders.back()->kill();
    }
    finish_senders(senders);
    if (plan_.fill_reader && long_) {
      // Its pipe full and messages pending: kill it there.
      pause(std::clamp(2 * hold_, kShortestFill, kFill));
      record(long_, true);
    }
  }

  // --- the forced steps ---

  // A poll --once prints a batch with its reader held, and a message
  // arrives meanwhile: it must be left pending, not removed with the batch.
  void arrival_while_printing() {
    send_batch(3);
    std::unique_ptr<PollerRun> poller = run_.start_poller(perch_, PollKind::Once, true);
    if (!wait_for([&] { return poller->has_printed(); }, kCallBound)) {
      run_.note("a held poll --once printed nothing; the step's other waits were skipped");
      record(poller, true);
      return;
    }
    pause(kFill);
    send_batch(1);
    pause(milliseconds(50));
    poller->release();
    wait_for([&] { return !poller->running(); }, kCallBound);
    record(poller, false, milliseconds(0));
  }

  // Two poll --once started on one pending batch, both readers held while
  // they start: only one may hand each message over.
  void two_pollers_one_batch() {
    send_batch(3);
    std::unique_ptr<PollerRun> first = run_.start_poller(perch_, PollKind::Once, true);
    std::unique_ptr<PollerRun> second = run_.start_poller(perch_, PollKind::Once, true);
    // One of them prints; a tool whose pollers take turns keeps the other
    // waiting, so the wait for both is short.
    if (wait_for([&] { return first->has_printed() || second->has_printed(); }, kCallBound)) {
      wait_for([&] { return first->has_printed() && second->has_printed(); }, milliseconds(1000));
      pause(kFill);
    } else {
      run_.note("two held poll --once printed nothing; the step's other waits were skipped");
    }
    for (auto* poller : {&first, &second}) {
      (*poller)->release();
      extras_.push_back(std::move(*poller));
    }
  }

  // The messages the pollers must hand over before the stop: a deferred one
  // only when a normal one was sent after it.
  std::set<MessageKey> expected() const {
    long long last_normal_start = -1;
    for (const Sent& sent : sent_) {
      if (sent.via != SendVia::SendDeferred) last_normal_start = std::max(last_normal_start, sent.started_ms);
    }
    std::set<MessageKey> keys;
    for (const Sent& sent : sent_) {
      if (sent.via != SendVia::SendDeferred || last_normal_start > sent.ended_ms) keys.insert({sent.sender, sent.number});
    }
    return keys;
  }

  struct Sent {
    std::string sender;
    std::uint64_t number;
    SendVia via;
    long long started_ms, ended_ms;
  };

  PhaseRun& run_;
  const OnePerchPlan& plan_;
  std::string perch_;
  milliseconds hold_ = kHold;
  Clock::time_point next_poller_kill_;
  bool polling_ = false;
  std::unique_ptr<PollerRun> long_, once_;
  std::vector<std::unique_ptr<PollerRun>> extras_;
  std::vector<Sent> sent_;
  std::set<MessageKey> handed_;
  long long last_sent_ms_ = 0;
};

}  // namespace

void OnePerchWorkload::generate(PhaseRun& run) const { OnePerch(run, plan_).run(); }

std::vector<std::string> OnePerchWorkload::report_lines(const History& history, std::size_t phase) const {
  std::size_t rounds = 0;
  long long longest = 0;
  for (const CallOp& call : history.calls) {
    if (call.phase == phase && call.label == kRoundLabel) {
      ++rounds;
      longest = std::max(longest, call.ended_ms - call.started_ms);
    }
  }
  return {std::to_string(rounds) + " round(s) of " + std::to_string(kSendersPerRound) +
          " senders held and released together, the longest " + std::to_string(longest) + " ms"};
}

}  // namespace kivtest::soak
