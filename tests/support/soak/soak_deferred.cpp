/*
 * generate() repeats a cycle on one perch: start a poller, queue a few deferred messages, watch it
 * sleep, then send a normal message and wait for all the bodies. Each watch is recorded as a call
 * of its own, with no process behind it, that carries only its times. check() starts from these
 * marks and finds the poller and the sends around each by comparing times, so the order of steps
 * in a cycle is what makes the history readable. Output or an end before the normal send is one
 * kind of violation, a late or missing hand-over after it the other.
 */
#include "soak_deferred.h"

#include <algorithm>
#include <thread>

#include "soak_body.h"
#include "soak_checker.h"
#include "soak_phase_run.h"

namespace kivtest::soak {
namespace {

using std::chrono::milliseconds;

constexpr const char* kPerch = "deferred";
// The watch the poller must sleep through: well beyond a 2 s look of the
// tool's own; shorter only when the run is too short for it.
constexpr milliseconds kWatch{5000}, kShortestWatch{1500};
// A poller just started is given this long to begin waiting.
constexpr milliseconds kSettle{500};

// One cycle with one poller. Each return path of go() finishes the poller it started, and a new
// path must do so too.
struct Cycle {
  PhaseRun& run;
  PollKind kind;

  // One watch: false when the run should try no more.
  bool go(milliseconds watch) {
    std::unique_ptr<PollerRun> poller = run.start_poller(kPerch, kind, false);
    std::this_thread::sleep_for(run.bound(kSettle));
    std::vector<MessageKey> keys;
    // One to three messages, both ends included, drawn from the phase's own random numbers.
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 3)(run.random());
    for (std::size_t i = 0; i < count; ++i) {
      const SendOp sent = run.send(kPerch, "d" + std::to_string(i + 1), SendVia::SendDeferred, run.small_size());
      if (sent.outcome() != Outcome::Ok) {
        run.note("a deferred send was not sent (" + sent.ending + "); its watch was skipped");
        run.finish_poller(poller, true, milliseconds(0));
        return false;
      }
      // Collected so that the wait after the normal send knows which bodies to look for.
      keys.emplace_back(sent.sender, sent.number);
    }
    CallOp mark;
    mark.phase = run.phase();
    mark.label = kWatchLabel;
    mark.perch = kPerch;
    // Set by hand, because a CallOp starts out as Unknown, which means killed.
    mark.outcome = Outcome::Ok;
    mark.started_ms = run.now_ms();
    const auto until = Clock::now() + run.bound(watch);
    // Also ends as soon as the poller exits or hands something over, so the mark's end time shows
    // how long it really slept.
    while (Clock::now() < until && poller->running() && poller->handed_over() == 0 && !run.stopping()) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    mark.ended_ms = run.now_ms();
    mark.call_line = "(" + std::to_string(mark.ended_ms - mark.started_ms) + " ms with only deferred messages pending)";
    run.record(std::move(mark));
    // Returns true, since an early wake is a finding and not an obstacle: check() derives the
    // violation from the recorded times, and the next cycle can still run.
    if (!poller->running() || poller->handed_over() != 0) {
      run.note("the poller woke during its watch; the normal send was not waited for");
      run.finish_poller(poller, !poller->running() ? false : true, milliseconds(0));
      return true;
    }
    const SendOp normal = run.send(kPerch, "n1", SendVia::Deliver, run.small_size());
    if (normal.outcome() != Outcome::Ok) {
      run.note("the normal send after a watch was not sent (" + normal.ending + "); its wake was not waited for");
      run.finish_poller(poller, true, milliseconds(0));
      return false;
    }
    // The normal message must arrive as well, so it joins the deferred ones in the wait.
    keys.emplace_back(normal.sender, normal.number);
    // Waits a second beyond the promised bound, so that a hand-over after 2400 ms is recorded with
    // its time and not just as missing.
    const auto wake_until = Clock::now() + run.bound(milliseconds(kWakeBoundMs + 1000));
    // Reads the poller's output afresh at each call; the order in which the bodies came does not
    // matter.
    auto all_in = [&] {
      const auto seen = poller->ended_bodies();
      return std::all_of(keys.begin(), keys.end(),
                         [&](const MessageKey& k) { return std::find(seen.begin(), seen.end(), k) != seen.end(); });
    };
    while (Clock::now() < wake_until && !all_in() && !run.stopping()) std::this_thread::sleep_for(milliseconds(5));
    // A long-running poller has done its part once it printed them; a
    // --once one ends.
    run.finish_poller(poller, kind == PollKind::Long, milliseconds(1000));
    return true;
  }
};

// Where the body `key` ends in `out`, or npos.
std::size_t body_end(const std::string& out, const std::string& sender, std::uint64_t number) {
  // The payload points into out, so the pointer difference is its offset. A payload at offset 40
  // with length 100 gives 140, one past its last byte.
  for (const FoundBody& body : scan_bodies(out)) {
    if (body.state == FoundBody::State::Whole && body.sender == sender && body.number == number) {
      return static_cast<std::size_t>(body.payload.data() - out.data()) + body.length;
    }
  }
  return std::string::npos;
}

}  // namespace

void DeferredWorkload::generate(PhaseRun& run) const {
  const CallOp setup = run.call(run.kiv().arg("setup").arg(kPerch).stdin_mode(Stdio::Null), "setup", kCallBound);
  if (setup.outcome != Outcome::Ok) {
    run.note("`setup " + std::string(kPerch) + "` " + setup.ending + ": no watch was kept");
    return;
  }
  // Alternates after each completed cycle, beginning with --once, so a run long enough for two
  // watches covers both kinds.
  bool long_running = false;
  for (int watches = 0;; ++watches) {
    // A watch, the normal send and its wake, and the poller's end; only the
    // first is shortened, when the run is too short for it.
    const auto left = std::chrono::duration_cast<milliseconds>(run.phase_end() - Clock::now()) - milliseconds(4000);
    const milliseconds watch = std::min(left, kWatch);
    // Only the first watch may be shortened. With 7 s left it lasts 3 s; with 5 s left only 1 s
    // would remain, so none is kept. Later watches need the full 5 s.
    if (watch < (watches == 0 ? kShortestWatch : kWatch) || run.stopping()) {
      if (watches == 0) run.note("the run is too short for a watch of a poller with only deferred messages pending");
      break;
    }
    if (watch < kWatch) run.note("the run is too short for a watch of 5 s: " + std::to_string(watch.count()) + " ms");
    Cycle cycle{run, long_running ? PollKind::Long : PollKind::Once};
    if (!cycle.go(watch)) break;
    long_running = !long_running;
  }
  // Reached however the loop ended, so a perch that was set up is also stopped.
  static_cast<void>(run.call(run.kiv().arg("stop").arg(kPerch).stdin_mode(Stdio::Null), "stop", kCallBound, {}, kPerch));
}

// Judges each watch by itself: first whether the poller stayed asleep, then, only if it did,
// whether each message came in time.
void DeferredWorkload::check(const History& history, std::size_t phase, std::vector<Violation>& found) const {
  for (std::size_t c = 0; c < history.calls.size(); ++c) {
    const CallOp& watch = history.calls[c];
    if (watch.phase != phase || watch.label != kWatchLabel) continue;
    // The poller under watch, the deferred messages before it, the normal
    // one after it.
    std::optional<std::size_t> poll;
    // Takes the poller whose lifetime covers the start of the watch; if several do, the last one
    // recorded wins.
    for (std::size_t p = 0; p < history.polls.size(); ++p) {
      const PollOp& op = history.polls[p];
      if (op.phase == phase && op.perch == watch.perch && op.started_ms <= watch.started_ms &&
          op.ended_ms >= watch.started_ms) {
        poll = p;
      }
    }
    if (!poll) continue;
    const PollOp& poller = history.polls[*poll];
    std::vector<std::size_t> deferred;
    std::optional<std::size_t> normal;
    for (std::size_t s = 0; s < history.sends.size(); ++s) {
      const SendOp& send = history.sends[s];
      if (send.phase != phase || send.target != watch.perch) continue;
      // The send must lie wholly between the poller's start and the watch's start, which leaves
      // out messages of other cycles on the same perch.
      if (send.via == SendVia::SendDeferred && send.started_ms >= poller.started_ms &&
          send.ended_ms <= watch.started_ms) {
        deferred.push_back(s);
      } else if (send.via != SendVia::SendDeferred && send.started_ms >= watch.ended_ms && !normal) {
        // Only the first one after the watch counts; later ones belong to later cycles.
        normal = s;
      }
    }
    // From the start of a successful normal send the poller may wake, since the message can be
    // there before the sending call returns. Without such a send the judged time stops at the end
    // of the watch.
    const long long wake_at =
        normal && history.sends[*normal].outcome() == Outcome::Ok ? history.sends[*normal].started_ms : watch.ended_ms;
    // When the first body began to come, if one did.
    const std::size_t first_body = poller.out.find(kBeginMarker);
    // -1 stands for no output, which is why the tests below ask for first_out >= 0.
    const long long first_out = first_body == std::string::npos ? -1 : poller.arrival_of(first_body).value_or(-1);
    // Output before the watch began came while the poller was still settling
    // (a settle the run's time may have cut short): not judged.
    if (first_out >= 0 && first_out < watch.started_ms) continue;
    const bool printed_early = first_out >= 0 && first_out < wake_at;
    // A poller the soak killed did not end by its own choice, so its end proves nothing.
    const bool ended_early = !poller.killed && poller.ended_ms < wake_at;
    if (printed_early || ended_early) {
      found.push_back({violation::kWokenByDeferred, phase,
                       std::string(kind_name(poller.kind)) + " poller " + std::to_string(*poll + 1) + " of " +
                           watch.perch + (printed_early ? " printed" : " ended") + " " +
                           std::to_string((printed_early ? first_out : poller.ended_ms) - watch.started_ms) +
                           " ms into a watch with only deferred messages pending",
                       deferred, {*poll}, {c}});
      // After an early wake the hand-over times say nothing about the normal send, so they are not
      // judged.
      continue;
    }
    if (!normal || history.sends[*normal].outcome() != Outcome::Ok) continue;
    const SendOp& woke = history.sends[*normal];
    std::vector<std::size_t> all = deferred;
    all.push_back(*normal);
    for (const std::size_t s : all) {
      const SendOp& send = history.sends[s];
      const std::size_t end = body_end(poller.out, send.sender, send.number);
      // arrival_of() takes the offset of a byte, and end lies one past the body. For end 140 it is
      // byte 139 that completes the message; asking for 140 would give a later read or none.
      const std::optional<long long> at = end == std::string::npos ? std::nullopt : poller.arrival_of(end - 1);
      // Counted from the end of the normal send: exactly 2000 ms passes, 2001 does not. A body
      // printed before that call returned gives a negative difference and passes.
      if (!at || *at - woke.ended_ms > kWakeBoundMs) {
        found.push_back({violation::kNotWoken, phase,
                         message_name(send.sender, send.number) + " (" + via_name(send.via) + ") was " +
                             (at ? "handed over " + std::to_string(*at - woke.ended_ms) + " ms"
                                 : std::string("not handed over by the poller, which ended or was given up ") +
                                       std::to_string(poller.ended_ms - woke.ended_ms) + " ms") +
                             " after the normal send " + message_name(woke.sender, woke.number) +
                             " ended; the bound is " + std::to_string(kWakeBoundMs) + " ms",
                         {s, *normal}, {*poll}, {c}});
      }
    }
  }
}

std::vector<std::string> DeferredWorkload::report_lines(const History& history, std::size_t phase) const {
  std::size_t watches = 0;
  long long longest = 0;
  for (const CallOp& call : history.calls) {
    if (call.phase == phase && call.label == kWatchLabel) {
      ++watches;
      // Uses the measured length, so a watch cut short counts with the time it really had. With no
      // watches the line reports 0 and 0 ms.
      longest = std::max(longest, call.ended_ms - call.started_ms);
    }
  }
  return {std::to_string(watches) + " watch(es) of a poller with only deferred messages pending, the longest " +
          std::to_string(longest) + " ms"};
}

}  // namespace kivtest::soak
