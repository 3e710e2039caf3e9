#include "soak_phase_end.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace kivtest::soak {
namespace {

using std::chrono::milliseconds;

// How long pollers get to end once `stop` has been asked for; a tool whose
// `stop` leaves them running is not at fault, they are killed then.
constexpr milliseconds kStopBound{2000};
// How long a `poll --setup --once` gets to set its perch up, and then to
// hand over the message delivered to it.
constexpr milliseconds kSetUpBound{3000};
constexpr milliseconds kFinalBound{5000};

bool all_handed_over(const PhaseEnd& end) {
  const std::set<MessageKey> seen = end.handed_over();
  return std::includes(seen.begin(), seen.end(), end.expected.begin(), end.expected.end());
}

}  // namespace

void end_phase(PhaseRun& run, const PhaseEnd& end) {
  // The pollers hand over what was sent.
  const auto hand_over_until = Clock::now() + run.bound(std::max(
      milliseconds(500), kHandOverBound - milliseconds(std::max(0LL, run.now_ms() - end.last_sent_ms))));
  while (!all_handed_over(end) && Clock::now() < hand_over_until && !run.stopping()) {
    end.service();
    std::this_thread::sleep_for(milliseconds(5));
  }

  const CallOp stop =
      run.call(run.kiv().arg("stop").arg(end.perch).stdin_mode(Stdio::Null), "stop", kCallBound, {}, end.perch);
  end.stop_pollers(kStopBound);
  if (stop.outcome != Outcome::Ok) run.note("`stop " + end.perch + "` " + stop.ending);
  if (run.stopping()) return;

  // The perch set up again by a poll, which must end with a new message.
  std::unique_ptr<PollerRun> last = run.start_poller(end.perch, PollKind::Final, false);
  const std::filesystem::path ready = run.home() / ".yrt" / "kivery" / end.perch / "ready";
  const auto set_up_until = Clock::now() + run.bound(kSetUpBound);
  std::error_code error;
  while (!std::filesystem::exists(ready, error) && last->running() && Clock::now() < set_up_until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  if (!std::filesystem::exists(ready, error)) {
    run.note("`poll " + end.perch + " --setup --once` had not set up its perch " +
             std::to_string(kSetUpBound.count()) + " ms after it started; its message was sent all the same");
  }
  const SendOp sent = run.send_last(end.perch, "s0", run.small_size());
  // A sender that printed SENT: before it was cut short sent its message:
  // the poll is waited for all the same.
  if (sent.outcome() != Outcome::Ok && !sent.sent_seen) {
    // Nothing to wait for: the message was not sent.
    run.note("the phase's last message to " + end.perch + " was not sent (" + sent.ending +
             "); its poll was not waited for");
    run.finish_poller(last, true, milliseconds(0));
    return;
  }
  // A poll that ended on what was left pending before the message came is
  // followed by another (a few at most), which must end with it.
  const MessageKey message{sent.sender, sent.number};
  for (int polls = 0; polls < 3; ++polls) {
    const PollOp op = run.poll_record(run.finish_poller(last, false, kFinalBound));
    const std::string end_marker = std::string(kEndMarker) + message.first + " " + std::to_string(message.second) + ">>";
    if (op.out.find(end_marker) != std::string::npos || !op.ended || run.stopping()) break;
    last = run.start_poller(end.perch, PollKind::Final, false);
  }
  if (last) run.finish_poller(last, true, milliseconds(0));
}

}  // namespace kivtest::soak
