/*
 * Judges a recorded history in passes that build on one another: sends are indexed by sender and
 * number, the pollers' output is scanned and matched to that index, and the tallies per send then
 * show what was lost or duplicated. Checking a found body stops at the first rule it breaks, and
 * only a body that breaks none counts as a whole copy. Inversions are counted and described but do
 * not fail the verdict. Workload checkers run last and append to the same violations.
 */
#include "soak_checker.h"

#include <limits>
#include <map>
#include <utility>

#include "soak_body.h"

namespace kivtest::soak {
namespace {

constexpr std::size_t kInversionsShown = 5;

std::string poll_name(const History& history, std::size_t index) {
  const PollOp& poll = history.polls[index];
  return std::string(kind_name(poll.kind)) + " poller " + std::to_string(index + 1) + " of " + poll.perch +
         (poll.killed ? " (killed)" : "");
}

struct MessageTally {
  std::size_t whole = 0;
  std::size_t explained = 0;  // killed pollers whose last body was this one
  // One entry per whole copy, so a poller that handed the message over twice is listed twice.
  std::vector<std::size_t> polls;
};

// Refused with an answer the tool may give: no such perch, nothing to reply
// to, or no perch of the caller's for a call that leaves out its id.
bool refused_by_answer(const SendOp& send) {
  if (send.sent_seen || send.outcome() != Outcome::Refused) return false;
  return send.no_perch || (send.via == SendVia::Reply && send.err.find("NO_MESSAGES:") != std::string::npos) ||
         (send.implicit_sender && send.err.find("Could not determine your perch") != std::string::npos);
}

// A killed sender counts once SENT was seen, whatever its exit code, because the kill may have
// come after the message was accepted.
bool is_sent(const SendOp& send) { return send.sent_seen && (send.exit_code == 0 || send.killed); }

// A deferred message need not be handed over until a normal one to its perch
// wakes the pollers; what is pending when the perch is stopped is the
// tool's business. So a deferred message no normal message followed before
// the next stop of its perch (or the end of the run) is excused.
bool excused(const History& history, const SendOp& send) {
  // The first loop finds the earliest stop after the send, the second looks for a normal send that
  // lies wholly between the two. For a deferred send ended at 100 and stops at 50, 400 and 900,
  // the window ends at 400: a normal send from 120 to 300 removes the excuse, one from 350 to 450
  // does not.
  if (send.via != SendVia::SendDeferred) return false;
  long long window_end = std::numeric_limits<long long>::max();
  for (const CallOp& call : history.calls) {
    if (call.label == "stop" && call.perch == send.target && call.started_ms >= send.ended_ms &&
        call.started_ms < window_end) {
      window_end = call.started_ms;
    }
  }
  for (const SendOp& other : history.sends) {
    if (other.target == send.target && other.via != SendVia::SendDeferred && is_sent(other) &&
        other.started_ms > send.ended_ms && other.ended_ms < window_end) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string message_name(const std::string& sender, std::uint64_t number) {
  return sender + "#" + std::to_string(number);
}

const char* via_name(SendVia via) {
  switch (via) {
    case SendVia::Deliver:
      return "deliver";
    case SendVia::Send:
      return "send";
    case SendVia::SendDeferred:
      return "send --deferred";
    case SendVia::Reply:
      return "reply";
  }
  return "?";
}

const char* kind_name(PollKind kind) {
  switch (kind) {
    case PollKind::Once:
      return "once";
    case PollKind::Long:
      return "long-running";
    case PollKind::Final:
      return "final";
  }
  return "?";
}

Verdict check_messages(const History& history) {
  Verdict verdict;
  verdict.phases.resize(history.phases.size());
  auto counts = [&](std::size_t phase) -> PhaseCounts& {
    // Grows the list for a phase number beyond history.phases. Growth can move the elements, so
    // the returned reference should be used at once.
    if (phase >= verdict.phases.size()) verdict.phases.resize(phase + 1);
    return verdict.phases[phase];
  };
  auto add = [&](const char* kind, std::size_t phase, std::string what, std::vector<std::size_t> sends,
                 std::vector<std::size_t> polls) {
    verdict.violations.push_back({kind, phase, std::move(what), std::move(sends), std::move(polls), {}});
  };

  std::map<MessageKey, std::size_t> sends_by_key;
  for (std::size_t i = 0; i < history.sends.size(); ++i) {
    const SendOp& send = history.sends[i];
    // The index stored here also addresses `tallies`, so both must follow the order of
    // history.sends. emplace keeps the first send if a key comes twice.
    sends_by_key.emplace(MessageKey{send.sender, send.number}, i);
    if (send.killed) ++counts(send.phase).senders_killed;
    if (send.sent_seen) ++counts(send.phase).sent;
    // A killed sender's exit says nothing about the tool, so it is not judged as refused or
    // failed. If it printed SENT, the last pass still requires its message to be handed over.
    if (send.killed) continue;
    if (refused_by_answer(send)) {
      ++counts(send.phase).refused;  // the tool's answer
    } else if (send.outcome() != Outcome::Ok) {
      add(violation::kSendFailed, send.phase,
          message_name(send.sender, send.number) + " (" + via_name(send.via) + " to " + send.target + "): " +
              send.ending + (send.sent_seen ? "" : ", no SENT:" + send.target + " on standard error"),
          {i}, {});
    }
  }

  std::vector<MessageTally> tallies(history.sends.size());
  for (std::size_t p = 0; p < history.polls.size(); ++p) {
    const PollOp& poll = history.polls[p];
    if (poll.killed) ++counts(poll.phase).pollers_killed;
    if (!poll.ended) {
      add(violation::kPollDidNotEnd, poll.phase,
          poll_name(history, p) + " did not end after the phase's last normal message; the soak killed it", {}, {p});
    }
    const std::vector<FoundBody> bodies = scan_bodies(poll.out);
    std::map<std::string, std::uint64_t> latest;  // per sender, the highest number handed over so far
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const FoundBody& body = bodies[b];
      const auto known = sends_by_key.find({body.sender, body.number});
      const bool last = b + 1 == bodies.size();
      // A poller killed, or whose reader left, may not have taken out what
      // it printed last (or, its reader gone, anything it printed).
      const bool cut = poll.killed || poll.reader_round != 0;
      // Counted before the body is judged, so a last copy raises the allowance whether it is whole
      // or cut. For a poller whose reader left, each known body counts, not just the last.
      if (known != sends_by_key.end() && ((cut && last) || poll.reader_round != 0)) ++tallies[known->second].explained;
      if (!body.readable_header) {
        add(violation::kNeverSent, poll.phase,
            "a begin marker that no send wrote, at byte " + std::to_string(body.offset) + " of " + poll_name(history, p),
            {}, {p});
        continue;
      }
      const std::string name = message_name(body.sender, body.number);
      std::vector<std::size_t> sends;
      if (known != sends_by_key.end()) sends.push_back(known->second);
      // Not a violation in itself, but the copy is not tallied either: unless a whole one turns up
      // elsewhere, the message can still be reported lost.
      if (body.state == FoundBody::State::CutShort && cut && last) continue;  // the kill or the reader cut it
      if (body.state != FoundBody::State::Whole) {
        add(violation::kTorn, poll.phase,
            name + " handed over torn by " + poll_name(history, p) + ": " + std::to_string(body.payload.size()) +
                " bytes after its header where " + std::to_string(body.length) + " and the end marker were sent",
            std::move(sends), {p});
        continue;
      }
      if (known == sends_by_key.end()) {
        add(violation::kNeverSent, poll.phase, name + " handed over by " + poll_name(history, p) + " was never sent",
            {}, {p});
        continue;
      }
      const SendOp& send = history.sends[known->second];
      // Rebuilds the body from the fields and payload found and compares it with the sent bytes,
      // so a changed target is caught as well as a changed payload. The checksum in the header
      // only decides the wording of the report.
      if (make_body(body.target, body.sender, body.number, body.payload) != send.body) {
        add(violation::kCorrupted, poll.phase,
            name + " handed over by " + poll_name(history, p) + " differs from the " +
                std::to_string(send.body.size()) + " bytes sent" + (body.sum_matches() ? "" : " (checksum mismatch)"),
            std::move(sends), {p});
        continue;
      }
      // The target is known to be the one sent by now, so a difference means the wrong perch
      // handed it over. Such a copy is not tallied as whole.
      if (body.target != poll.perch) {
        add(violation::kMisrouted, poll.phase,
            name + " sent to " + body.target + " was handed over by " + poll_name(history, p), std::move(sends), {p});
        continue;
      }
      MessageTally& tally = tallies[known->second];
      ++tally.whole;
      tally.polls.push_back(p);
      auto [seen, first] = latest.emplace(body.sender, body.number);
      // Compares with the highest number so far, not the previous one: for 3, 5, 4 the 4 is an
      // inversion and the mark stays at 5. A repeated 5 is a duplicate and not an inversion.
      if (!first && body.number < seen->second) {
        ++counts(poll.phase).inversions;
        if (verdict.inversions.size() < kInversionsShown) {
          verdict.inversions.push_back(name + " after " + message_name(body.sender, seen->second) + " from " +
                                       poll_name(history, p));
        }
      }
      if (body.number > seen->second) seen->second = body.number;
    }
  }

  for (std::size_t i = 0; i < history.sends.size(); ++i) {
    const SendOp& send = history.sends[i];
    const MessageTally& tally = tallies[i];
    const std::string name = message_name(send.sender, send.number);
    // Counts a message once however many copies there were, and in the phase of its send, which
    // may differ from the poller's.
    if (tally.whole > 0) ++counts(send.phase).handed_over;
    if (tally.whole == 0 && send.sent_seen && !excused(history, send) && send.reader_round == 0) {
      add(violation::kLost, send.phase,
          name + " (" + via_name(send.via) + (send.killed ? ", killed after SENT" : "") + ") printed SENT:" +
              send.target + " and was never handed over whole",
          {i}, {});
    }
    // One copy is due and each explained one adds to the allowance. With one explained, two copies
    // are allowed and add 1 to duplicates_by_kill, while three are reported as duplicated.
    const std::size_t allowed = 1 + tally.explained;
    if (tally.whole > allowed) {
      std::string by;
      for (const std::size_t p : tally.polls) by += (by.empty() ? "" : ", ") + poll_name(history, p);
      add(violation::kDuplicated, send.phase,
          name + " handed over " + std::to_string(tally.whole) + " times (by " + by + "); killed pollers explain " +
              std::to_string(tally.explained) + " extra",
          {i}, tally.polls);
    } else if (tally.whole > 1) {
      counts(send.phase).duplicates_by_kill += tally.whole - 1;
    }
  }
  return verdict;
}

Verdict check_history(const History& history) {
  Verdict verdict = check_messages(history);
  for (std::size_t phase = 0; phase < history.phases.size(); ++phase) {
    // A phase whose name matches no workload is held to the message rules alone.
    if (const Workload* workload = find_workload(history.phases[phase])) {
      workload->check(history, phase, verdict.violations);
    }
  }
  return verdict;
}

}  // namespace kivtest::soak
