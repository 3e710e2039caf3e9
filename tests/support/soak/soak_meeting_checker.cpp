#include "soak_meeting_checker.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "soak_body.h"

namespace kivtest::soak {
namespace {

using TaggedKey = std::pair<std::string, std::uint64_t>;

constexpr std::string_view kReplyTo = "__REPLY_TO__:";
constexpr std::string_view kFrom = "from=";
constexpr std::size_t kSendsNamed = 8;

std::string sent_message_name(const SendOp& send) {
  return send.sender + "#" + std::to_string(send.number) + " to " + send.target;
}

std::string perch_poll_name(const History& history, std::size_t index) {
  const PollOp& poll = history.polls[index];
  return std::string(kind_name(poll.kind)) + " poller " + std::to_string(index + 1) + " of " + poll.perch +
         (poll.killed ? " (killed)" : "");
}

bool id_byte(char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7f'; }

// The ids the tool's framing names in `gap` as a sender, in their order:
// after "__REPLY_TO__:" and after a "from=" that begins a word.
std::vector<std::string> named_senders(std::string_view gap) {
  std::map<std::size_t, std::string> names;
  for (const std::string_view marker : {kReplyTo, kFrom}) {
    for (std::size_t at = gap.find(marker); at != std::string_view::npos; at = gap.find(marker, at + 1)) {
      if (marker == kFrom && at > 0 && id_byte(gap[at - 1])) continue;
      std::size_t end = at + marker.size();
      while (end < gap.size() && id_byte(gap[end])) ++end;
      if (end > at + marker.size()) names.emplace(at, gap.substr(at + marker.size(), end - at - marker.size()));
    }
  }
  std::vector<std::string> ordered;
  for (auto& [at, name] : names) ordered.push_back(std::move(name));
  return ordered;
}

// Where a whole body ends in the output it was found in.
std::size_t body_end(std::string_view output, const FoundBody& body) {
  const std::size_t payload_end = static_cast<std::size_t>(body.payload.data() - output.data()) + body.payload.size();
  return payload_end + kEndMarker.size() + body.sender.size() + 1 + std::to_string(body.number).size() + 2;
}

struct MeetingTally {
  std::size_t whole = 0;
  std::size_t explained = 0;  // copies a killed poller or a reader that left explains
  bool misrouted = false;
  std::vector<std::size_t> polls;
};

const char* refusal_violation(Refusal refusal) {
  switch (refusal) {
    case Refusal::WorkerLive:
      return "worker answers NO_PERCH";
    case Refusal::WorkerBesideDoctor:
      return "live worker removed";
    case Refusal::PerchOnline:
    case Refusal::Allowed:
      break;
  }
  return "send failed";
}

}  // namespace

std::string meeting_tag(std::string_view sender, std::string_view target) {
  return std::string(sender) + "@" + std::string(target);
}

std::optional<TagParts> parse_meeting_tag(std::string_view tag) {
  const std::size_t at = tag.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == tag.size() || tag.find('@', at + 1) != std::string_view::npos)
    return std::nullopt;
  return TagParts{std::string(tag.substr(0, at)), std::string(tag.substr(at + 1))};
}

std::vector<std::string> printed_workers(const std::string& err) {
  constexpr std::string_view kWorker = "WORKER:";
  std::vector<std::string> ids;
  for (std::size_t at = err.find(kWorker); at != std::string::npos; at = err.find(kWorker, at + 1)) {
    if (at > 0 && err[at - 1] != '\n' && err[at - 1] != '\r') continue;
    std::size_t end = at + kWorker.size();
    while (end < err.size() && id_byte(err[end])) ++end;
    if (end > at + kWorker.size()) ids.push_back(err.substr(at + kWorker.size(), end - at - kWorker.size()));
  }
  return ids;
}

MeetingVerdict check_meetings(const MeetingHistory& history) {
  const History& base = history.base;
  MeetingVerdict verdict;
  verdict.phases.resize(base.phases.size());
  verdict.swallowed.resize(base.phases.size());
  auto counts = [&](std::size_t phase) -> PhaseCounts& {
    if (phase >= verdict.phases.size()) {
      verdict.phases.resize(phase + 1);
      verdict.swallowed.resize(phase + 1);
    }
    return verdict.phases[phase];
  };
  auto add = [&](std::string kind, std::size_t phase, std::string what, std::vector<std::size_t> sends,
                 std::vector<std::size_t> polls, std::vector<std::size_t> calls = {}) {
    verdict.violations.push_back(
        {std::move(kind), phase, std::move(what), std::move(sends), std::move(polls), std::move(calls)});
  };

  // --- the sends ---
  std::map<TaggedKey, std::size_t> sends_by_key;
  for (std::size_t i = 0; i < base.sends.size(); ++i) {
    const SendOp& send = base.sends[i];
    const Refusal refusal = i < history.refusals.size() ? history.refusals[i] : Refusal::Allowed;
    sends_by_key.emplace(TaggedKey{meeting_tag(send.sender, send.target), send.number}, i);
    if (send.killed) ++counts(send.phase).senders_killed;
    if (send.sent_seen) ++counts(send.phase).sent;
    if (send.killed || (send.exit_code == 0 && send.sent_seen)) continue;
    const bool no_perch = !send.sent_seen && send.err.find("NO_PERCH:" + send.target) != std::string::npos;
    const bool no_messages =
        !send.sent_seen && send.via == SendVia::Reply && send.err.find("NO_MESSAGES:") != std::string::npos;
    // A caller whose perch the tool cannot tell, in a call that leaves out its id.
    const bool no_identity = !send.sent_seen && send.err.find("Could not determine your perch") != std::string::npos;
    if (no_messages || ((no_perch || no_identity) && refusal == Refusal::Allowed)) continue;  // the tool's answer
    const std::string marker = send.via == SendVia::Reply ? "REPLIED:" : "SENT:";
    add(no_perch ? refusal_violation(refusal) : "send failed", send.phase,
        sent_message_name(send) + " (" + via_name(send.via) + "): " + send.ending +
            (send.sent_seen ? "" : ", no " + marker + send.target + " on standard error"),
        {i}, {});
  }

  // --- what the pollers handed over ---
  std::set<std::size_t> left_polls;
  for (const ReaderLeft& left : history.readers_left) left_polls.insert(left.poll);
  std::vector<MeetingTally> tallies(base.sends.size());
  for (std::size_t p = 0; p < base.polls.size(); ++p) {
    const PollOp& poll = base.polls[p];
    const bool reader_left = left_polls.contains(p);
    const bool cut_allowed = poll.killed || reader_left;
    if (poll.killed) ++counts(poll.phase).pollers_killed;
    const std::string_view out = poll.out;
    const std::vector<FoundBody> bodies = scan_bodies(out);
    std::size_t gap_from = 0;
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const FoundBody& body = bodies[b];
      const bool last = b + 1 == bodies.size();
      if (!body.readable_header) {
        add("never sent", poll.phase,
            "a begin marker that no send wrote, at byte " + std::to_string(body.offset) + " of " + perch_poll_name(base, p), {},
            {p});
        continue;
      }
      const auto known = sends_by_key.find({body.sender, body.number});
      std::vector<std::size_t> sends;
      if (known != sends_by_key.end()) sends.push_back(known->second);
      const std::string name = body.sender + "#" + std::to_string(body.number);
      if (body.state == FoundBody::State::CutShort && cut_allowed && last) continue;
      if (body.state != FoundBody::State::Whole) {
        add("torn", poll.phase,
            name + " handed over torn by " + perch_poll_name(base, p) + ": " + std::to_string(body.payload.size()) +
                " bytes after its header where " + std::to_string(body.length) + " and the end marker were sent",
            std::move(sends), {p});
        continue;
      }
      const std::size_t end = body_end(out, body);
      const std::string_view gap_before = out.substr(gap_from, body.offset - gap_from);
      const std::size_t next = last ? out.size() : bodies[b + 1].offset;
      const std::string_view gap_after = end <= next ? out.substr(end, next - end) : std::string_view();
      gap_from = std::min(end, out.size());
      if (known == sends_by_key.end()) {
        add("never sent", poll.phase, name + " handed over by " + perch_poll_name(base, p) + " was never sent", {}, {p});
        continue;
      }
      const SendOp& send = base.sends[known->second];
      if (make_body(body.sender, body.number, body.payload) != send.body) {
        add("corrupted", poll.phase,
            name + " handed over by " + perch_poll_name(base, p) + " differs from the " + std::to_string(send.body.size()) +
                " bytes sent" + (body.sum_matches() ? "" : " (checksum mismatch)"),
            std::move(sends), {p});
        continue;
      }
      MeetingTally& tally = tallies[known->second];
      if (send.target != poll.perch) {
        tally.misrouted = true;
        add("misrouted", poll.phase,
            sent_message_name(send) + " (" + via_name(send.via) + ") was handed over by " + perch_poll_name(base, p) +
                ", a perch it was not sent to",
            std::move(sends), {p});
        continue;
      }
      // The sender the framing names next to the body, before or after it
      // (where the tool names one at all).
      std::vector<std::string> names;
      if (auto before = named_senders(gap_before); !before.empty()) names.push_back(before.back());
      if (auto after = named_senders(gap_after); !after.empty() && (names.empty() || names[0] != after.front()))
        names.push_back(after.front());
      if (!names.empty() && std::find(names.begin(), names.end(), send.sender) == names.end()) {
        std::string shown;
        for (const std::string& n : names) shown += (shown.empty() ? "" : " and ") + n;
        add("sender wrong", poll.phase,
            sent_message_name(send) + " (" + via_name(send.via) + ") was sent by " + send.sender + " and handed over by " +
                perch_poll_name(base, p) + " as from " + shown,
            {known->second}, {p});
      }
      ++tally.whole;
      tally.polls.push_back(p);
      if (reader_left || (poll.killed && last)) ++tally.explained;
    }
  }

  // --- what a closed pipe may have swallowed ---
  std::map<std::size_t, std::vector<std::size_t>> unseen_by_round;
  for (std::size_t i = 0; i < base.sends.size(); ++i) {
    const std::size_t round = i < history.send_rounds.size() ? history.send_rounds[i] : 0;
    if (round != 0 && base.sends[i].sent_seen && tallies[i].whole == 0 && !tallies[i].misrouted)
      unseen_by_round[round].push_back(i);
  }
  std::set<std::size_t> forgiven;
  for (const auto& [round, unseen] : unseen_by_round) {
    std::size_t total = 0, largest = 0;
    for (const std::size_t i : unseen) {
      total += base.sends[i].body.size();
      largest = std::max(largest, base.sends[i].body.size());
    }
    const auto left = std::find_if(history.readers_left.begin(), history.readers_left.end(),
                                   [&](const ReaderLeft& r) { return r.round == round; });
    if (total - largest <= kPipeBuffer) {
      forgiven.insert(unseen.begin(), unseen.end());
      verdict.swallowed[base.sends[unseen.front()].phase] += unseen.size();
      continue;
    }
    std::vector<std::size_t> named(unseen.begin(), unseen.begin() + std::min(unseen.size(), kSendsNamed));
    std::vector<std::size_t> polls;
    if (left != history.readers_left.end()) polls.push_back(left->poll);
    add("lost", base.sends[unseen.front()].phase,
        std::to_string(unseen.size()) + " messages (" + std::to_string(total) +
            " bytes) printed SENT and were never handed over whole; a reader that left" +
            (left != history.readers_left.end() ? " after " + std::to_string(left->taken) + " bytes" : std::string()) +
            " explains the message being written and " + std::to_string(kPipeBuffer) + " bytes more, not " +
            std::to_string(total - largest),
        std::move(named), std::move(polls));
    forgiven.insert(unseen.begin(), unseen.end());  // reported above, as one
  }

  for (std::size_t i = 0; i < base.sends.size(); ++i) {
    const SendOp& send = base.sends[i];
    const MeetingTally& tally = tallies[i];
    if (tally.whole > 0) ++counts(send.phase).handed_over;
    if (tally.whole == 0 && send.sent_seen && !tally.misrouted && !forgiven.contains(i)) {
      add("lost", send.phase,
          sent_message_name(send) + " (" + via_name(send.via) + (send.killed ? ", killed after it was reported" : "") +
              ") was reported sent and never handed over whole",
          {i}, {});
    }
    if (tally.whole > 1 + tally.explained) {
      std::string by;
      for (const std::size_t p : tally.polls) by += (by.empty() ? "" : ", ") + perch_poll_name(base, p);
      add("handed over twice", send.phase,
          sent_message_name(send) + " handed over " + std::to_string(tally.whole) + " times (by " + by +
              "); killed pollers and readers that left explain " + std::to_string(tally.explained) + " extra",
          {i}, tally.polls);
    } else if (tally.whole > 1) {
      counts(send.phase).duplicates_by_kill += tally.whole - 1;
    }
  }

  // --- sub-agents: one worker id each ---
  std::map<std::string, std::vector<std::size_t>> starts_by_worker;
  for (std::size_t c = 0; c < history.calls.size(); ++c) {
    if (history.calls[c].what != "hook-subagent-start") continue;
    for (const std::string& id : printed_workers(history.calls[c].err)) starts_by_worker[id].push_back(c);
  }
  for (const auto& [id, calls] : starts_by_worker) {
    if (calls.size() < 2) continue;
    add("worker id shared", history.calls[calls.front()].phase,
        std::to_string(calls.size()) + " sub-agent starts of one parent printed WORKER:" + id, {}, {}, calls);
  }

  // --- pollers whose reader left ---
  for (const ReaderLeft& left : history.readers_left) {
    if (!left.outlived || left.poll >= base.polls.size()) continue;
    add("poller outlived its reader", base.polls[left.poll].phase,
        perch_poll_name(base, left.poll) + " still ran " + std::to_string(static_cast<int>(left.outlived_for)) +
            " s after its reader took " + std::to_string(left.taken) +
            " bytes and closed its end, with messages pending; the soak killed it",
        {}, {left.poll});
  }
  return verdict;
}

}  // namespace kivtest::soak
