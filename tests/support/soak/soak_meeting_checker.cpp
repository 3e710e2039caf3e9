/*
 * Judges a recorded soak history by the rules for agents that meet, one phase at a time, and
 * appends what breaks them to the caller's list. Two kinds of text are parsed for this: the hooks'
 * standard error, whose WORKER lines feed the checks on shared ids and refused sends, and the
 * pollers' output, whose message bodies feed the checks on senders and on readers that left. The
 * checks read the history without changing it and do not use each other's results, so their order
 * affects only the order of the violations. A violation refers to sends, polls and calls by their
 * index in the history.
 */
#include "soak_meeting_checker.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "soak_body.h"
#include "soak_checker.h"

namespace kivtest::soak {
namespace meeting_rules {
namespace {

constexpr std::string_view kReplyTo = "__REPLY_TO__:";
constexpr std::string_view kFrom = "from=";
constexpr std::size_t kSendsNamed = 8;

// The index is shown counted from 1, so polls[0] reads as "poller 1".
std::string poller_name(const History& history, std::size_t index) {
  const PollOp& poll = history.polls[index];
  return std::string(kind_name(poll.kind)) + " poller " + std::to_string(index + 1) + " of " + poll.perch +
         (poll.killed ? " (killed)" : "");
}

std::string send_name(const SendOp& send) {
  return message_name(send.sender, send.number) + " (" + via_name(send.via) + " to " + send.target + ")";
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and would
// wrongly end an id.
bool id_byte(char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7f'; }

// A byte that ends a name in the tool's framing: the soak's names are
// letters, digits and '-', so quotes and punctuation around one are not it.
bool name_byte(char c) { return id_byte(c) && std::string_view("\"'`,;:()<>[]{}").find(c) == std::string_view::npos; }

// The ids the tool's framing names in `gap` as a sender, in their order:
// after "__REPLY_TO__:" and after a "from=" that begins a word.
std::vector<std::string> named_senders(std::string_view gap) {
  // Keyed by the marker's offset, because the two markers are searched one after the other and the
  // callers need the names in text order.
  std::map<std::size_t, std::string> names;
  for (const std::string_view marker : {kReplyTo, kFrom}) {
    for (std::size_t at = gap.find(marker); at != std::string_view::npos; at = gap.find(marker, at + 1)) {
      // A "from=" inside a longer word, as in "xfrom=bob", names no sender; one after a space, a
      // bracket or a quote does.
      if (marker == kFrom && at > 0 && name_byte(gap[at - 1])) continue;
      std::size_t start = at + marker.size();
      if (start < gap.size() && (gap[start] == '"' || gap[start] == '\'')) ++start;  // from="x"
      std::size_t end = start;
      while (end < gap.size() && name_byte(gap[end])) ++end;
      // A marker with nothing readable after it adds no name, so callers never see an empty one.
      if (end > start) names.emplace(at, gap.substr(start, end - start));
    }
  }
  std::vector<std::string> ordered;
  for (auto& [at, name] : names) ordered.push_back(std::move(name));
  return ordered;
}

// Where a whole body ends in the output it was found in.
std::size_t body_end(std::string_view output, const FoundBody& body) {
  // The pointer subtraction is valid only if the payload is a view into this same output.
  const std::size_t payload_end = static_cast<std::size_t>(body.payload.data() - output.data()) + body.payload.size();
  const std::size_t marker = output.find(">>", payload_end);
  return marker == std::string_view::npos ? output.size() : marker + 2;
}

}  // namespace
}  // namespace meeting_rules

using namespace meeting_rules;

// A match counts only at the start of a line, so "MYWORKER:x" is passed over. The id runs to the
// first blank or control byte and keeps its punctuation, unlike a name taken from the framing.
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

std::vector<std::string> phase_workers(const History& history, std::size_t phase) {
  std::vector<std::string> ids;
  for (const CallOp& call : history.calls) {
    if (call.phase != phase || call.label != kHookLabel) continue;
    for (std::string& id : printed_workers(call.err)) ids.push_back(std::move(id));
  }
  return ids;
}

void check_senders(const History& history, std::size_t phase, std::vector<Violation>& found) {
  // Finds a send's index from the sender and number that a body carries.
  std::map<std::pair<std::string, std::uint64_t>, std::size_t> sends;
  for (std::size_t i = 0; i < history.sends.size(); ++i) {
    if (history.sends[i].phase == phase) sends.emplace(std::pair{history.sends[i].sender, history.sends[i].number}, i);
  }
  for (std::size_t p = 0; p < history.polls.size(); ++p) {
    const PollOp& poll = history.polls[p];
    if (poll.phase != phase) continue;
    const std::string_view out = poll.out;
    const std::vector<FoundBody> bodies = scan_bodies(out);
    std::size_t gap_from = 0;
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const FoundBody& body = bodies[b];
      // The text between two whole bodies is read twice: as what follows the first and as what
      // precedes the second. Its old start is kept here, since gap_from moves on before the names
      // are looked up.
      const std::size_t start = gap_from;
      const std::size_t next = b + 1 == bodies.size() ? out.size() : bodies[b + 1].offset;
      if (body.state != FoundBody::State::Whole) {
        // What follows a body that is not whole may be its remains, so it is not searched for the
        // next body's sender.
        gap_from = next;
        continue;
      }
      // The closing ">>" found may belong to a later body; the limit keeps the gap after this one
      // from having a negative length.
      const std::size_t end = std::min(body_end(out, body), next);
      gap_from = end;
      const auto known = sends.find({body.sender, body.number});
      if (known == sends.end() || body.target != poll.perch) continue;  // the message rules judge it
      const SendOp& send = history.sends[known->second];
      // The sender the framing names next to the body, before or after it.
      std::vector<std::string> names;
      // The nearest names count: the last one before the body and the first one after it.
      if (auto before = named_senders(out.substr(start, body.offset - start)); !before.empty())
        names.push_back(before.back());
      if (auto after = named_senders(out.substr(end, next - end));
          !after.empty() && (names.empty() || names.front() != after.front()))
        names.push_back(after.front());
      // One right name is enough, as the other may belong to the neighbouring body. With "from=a",
      // a's body, then "from=b" and b's body, the first body has the names a and b and passes.
      if (names.empty() || std::find(names.begin(), names.end(), send.sender) != names.end()) continue;
      std::string shown;
      for (const std::string& name : names) shown += (shown.empty() ? "" : " and ") + name;
      found.push_back({violation::kSenderWrong, phase,
                       send_name(send) + (send.implicit_sender ? ", its sender's id left out," : "") + " was sent by " +
                           send.sender + " and handed over by " + poller_name(history, p) + " as from " + shown,
                       {known->second}, {p}, {}});
    }
  }
}

void check_worker_ids(const History& history, std::size_t phase, std::vector<Violation>& found) {
  std::map<std::string, std::vector<std::size_t>> starts;
  for (std::size_t c = 0; c < history.calls.size(); ++c) {
    const CallOp& call = history.calls[c];
    if (call.phase != phase || call.label != kHookLabel) continue;
    // A start that printed several ids is entered under each of them.
    for (const std::string& id : printed_workers(call.err)) starts[id].push_back(c);
  }
  for (const auto& [id, calls] : starts) {
    if (calls.size() < 2) continue;
    found.push_back({violation::kWorkerShared, phase,
                     std::to_string(calls.size()) + " sub-agent starts of one parent printed WORKER:" + id, {}, {},
                     calls});
  }
}

void check_no_perch(const History& history, std::size_t phase, const char* kind, bool workers_only,
                    std::vector<Violation>& found) {
  const std::vector<std::string> workers = phase_workers(history, phase);
  for (std::size_t i = 0; i < history.sends.size(); ++i) {
    const SendOp& send = history.sends[i];
    // A call that also reported SENT was not refused, and one the soak killed proves nothing about
    // the perch.
    if (send.phase != phase || !send.no_perch || send.sent_seen || send.killed) continue;
    const bool worker = std::find(workers.begin(), workers.end(), send.target) != workers.end();
    if (workers_only && !worker) continue;
    found.push_back({kind, phase,
                     send_name(send) + " got NO_PERCH:" + send.target + " from " +
                         (worker ? "a worker a hook printed, its parent live" : "a perch set up and polled"),
                     {i}, {}, {}});
  }
}

void check_readers_left(const History& history, std::size_t phase, std::vector<Violation>& found) {
  // The messages handed over whole by the perch they were sent to.
  std::set<std::pair<std::string, std::uint64_t>> handed;
  // Polls of all phases count here, so a message that a later poll handed over is not taken for
  // lost.
  for (const PollOp& poll : history.polls) {
    for (const FoundBody& body : scan_bodies(poll.out)) {
      if (body.state == FoundBody::State::Whole && body.target == poll.perch) handed.emplace(body.sender, body.number);
    }
  }
  for (std::size_t p = 0; p < history.polls.size(); ++p) {
    const PollOp& poll = history.polls[p];
    if (poll.phase != phase || poll.reader_round == 0) continue;
    // A killed poller is still checked for lost messages below, so one poll can give two
    // violations.
    if (poll.killed) {
      found.push_back({violation::kOutlivedReader, phase,
                       poller_name(history, p) + " still ran a while after its reader took " +
                           std::to_string(poll.out.size()) +
                           " bytes and closed its end, with messages pending and arriving; the soak killed it",
                       {}, {p}, {}});
    }
    std::vector<std::size_t> unseen;
    std::size_t total = 0, largest = 0;
    for (std::size_t i = 0; i < history.sends.size(); ++i) {
      const SendOp& send = history.sends[i];
      // Round numbers start again with each phase, so only phase and round together tie a send to
      // its reader. Sends not reported sent were never promised and are left out.
      if (send.phase != phase || send.reader_round != poll.reader_round || !send.sent_seen) continue;
      if (handed.contains({send.sender, send.number})) continue;
      unseen.push_back(i);
      total += send.body.size();
      largest = std::max(largest, send.body.size());
    }
    // The largest unseen message is taken as the one being written, which favours the tool. Three
    // unseen messages of 30 KB leave 60 KB, within the 64 KB buffer; four leave 90 KB and are
    // reported.
    if (unseen.empty() || total - largest <= kPipeBuffer) continue;
    // Counted before the list is cut to the few sends named, so that the text gives the full
    // number.
    const std::size_t count = unseen.size();
    unseen.resize(std::min(unseen.size(), kSendsNamed));
    found.push_back({violation::kLost, phase,
                     std::to_string(count) + " messages (" + std::to_string(total) +
                         " bytes) reported sent were never handed over whole; the reader of " +
                         poller_name(history, p) + ", which left after " + std::to_string(poll.out.size()) +
                         " bytes, explains the message being written and " + std::to_string(kPipeBuffer) +
                         " bytes more, not " + std::to_string(total - largest),
                     std::move(unseen), {p}, {}});
  }
}

}  // namespace kivtest::soak
