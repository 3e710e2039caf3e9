#include "soak_meetings.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "soak_checker.h"
#include "soak_host_shell.h"
#include "soak_meeting_checker.h"
#include "soak_phase_end.h"
#include "soak_phase_run.h"
#include "text/shell_word.h"

namespace kivtest::soak {
namespace meeting_generators {
namespace {

using std::chrono::milliseconds;

// How long the held calls of a round stay held after each has read its
// first bytes: a tool that looks at its inbox every 50 ms sees them.
constexpr milliseconds kHold{150};
constexpr long kRoundsWanted = 12;
// How long a poller may outlive its reader, with messages pending.
constexpr milliseconds kOutlive{5000};
// How long a poll --once that collects what is left waits for a message
// (a slow tool's start under load included).
constexpr milliseconds kCollect{3000};
// How long pollers get to end once their perch is stopped.
constexpr milliseconds kStopBound{2000};
constexpr std::size_t kLargeMin = 100 * 1024, kLargeMax = 300 * 1024;
// What a round of a slow tool may take, with the hand-over after it.
constexpr milliseconds kRoundReserve{2500};
constexpr const char* kSession = "soak-session";

// A poller's standard output read by a reader that takes `take` bytes and
// then closes its end, as `kiv poll me --once | head -c 100` does.
class LeavingReader {
 public:
  LeavingReader(UniqueFd pipe, std::size_t take) : reader_(std::move(pipe)), take_(take) {
    thread_ = std::thread([this] { run(); });
  }
  ~LeavingReader() {
    reader_.cancel();
    thread_.join();
  }
  LeavingReader(const LeavingReader&) = delete;
  LeavingReader& operator=(const LeavingReader&) = delete;

  // Since when its end is closed; nothing while it still reads.
  std::optional<Clock::time_point> closed_at() const {
    std::lock_guard lock(mutex_);
    return closed_at_;
  }
  std::string taken() const {
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  void run() {
    std::vector<char> buffer(4096);
    for (;;) {
      std::size_t left;
      {
        std::lock_guard lock(mutex_);
        left = take_ - data_.size();
      }
      if (left == 0) break;
      const long count = reader_.read_some(buffer.data(), std::min(left, buffer.size()));
      if (count <= 0) break;
      std::lock_guard lock(mutex_);
      data_.append(buffer.data(), static_cast<std::size_t>(count));
    }
    reader_.close();
    std::lock_guard lock(mutex_);
    closed_at_ = Clock::now();
  }

  CancellableReader reader_;
  const std::size_t take_;
  mutable std::mutex mutex_;
  std::string data_;
  std::optional<Clock::time_point> closed_at_;
  std::thread thread_;
};

class Meet {
 public:
  explicit Meet(PhaseRun& run) : run_(run) {}

  void run(Meeting meeting) {
    // A phase too short for a dozen rounds of a slow tool holds them shorter.
    const auto rounds_time = std::chrono::duration_cast<milliseconds>(run_.rounds_end() - Clock::now());
    hold_ = std::clamp(rounds_time / static_cast<long>(3 * kRoundsWanted), milliseconds(20), kHold);
    switch (meeting) {
      case Meeting::Mesh:
        mesh();
        break;
      case Meeting::SubAgents:
        sub_agents();
        break;
      case Meeting::StaleSetup:
        stale_setup();
        break;
      case Meeting::ReadersLeave:
        readers_leave();
        break;
      case Meeting::DoctorBeside:
        doctor_beside();
        break;
      case Meeting::Sessions:
        sessions();
        break;
    }
    end();
    run_.note(std::to_string(rounds_) + " rounds");
  }

 private:
  // --- calls ---

  bool more_rounds() const { return Clock::now() < run_.rounds_end() && !run_.stopping(); }

  // A round that may not end before the phase's bound (PhaseRun::bound) is
  // not started: cut short there, its messages would be neither handed over
  // nor known lost. The first rounds of a phase (forced_rounds_) are run
  // all the same: each scenario makes its risky moment at least once.
  bool room_for_round() {
    if (rounds_ < forced_rounds_ || run_.bound(kRoundReserve) >= kRoundReserve) return true;
    run_.note("a round was not started: the phase's bound was less than " +
              std::to_string(kRoundReserve.count()) + " ms away");
    return false;
  }

  // The tool in the soak's home, with no session or parent of the soak's
  // own environment: the scenarios set them where they mean to.
  Command kiv() const {
    Command command = run_.kiv();
    command.env_remove("KIV_SESSION_ID").env_remove("KIV_PARENT_ID").stdin_mode(Stdio::Null);
    return command;
  }
  static Command in_session(Command command) { return std::move(command.env("KIV_SESSION_ID", kSession)); }

  CallOp call(Command command, std::string label, std::string perch = {}) {
    return run_.call(command, std::move(label), kCallBound, {}, std::move(perch));
  }

  std::size_t small_size() { return std::uniform_int_distribution<std::size_t>(1, 4096)(run_.random()); }
  std::size_t some_size() {
    return std::bernoulli_distribution(1.0 / 10)(run_.random())
               ? std::uniform_int_distribution<std::size_t>(kLargeMin, kLargeMax)(run_.random())
               : small_size();
  }
  SendVia deliver_or_send() { return std::bernoulli_distribution(0.5)(run_.random()) ? SendVia::Deliver : SendVia::Send; }

  // A send of a fresh message from `sender` to `target` through `command`
  // (its arguments after the program: `deliver <target> <sender>` or
  // another form), held before its last bytes when `held`.
  void start_send(std::vector<std::unique_ptr<SenderRun>>& batch, Command command, const std::string& sender,
                  const std::string& target, SendVia via, std::size_t size, bool held, bool implicit = false,
                  std::size_t reader_round = 0) {
    SendOp op;
    op.phase = run_.phase();
    op.target = target;
    op.sender = sender;
    op.via = via;
    op.implicit_sender = implicit;
    op.reader_round = reader_round;
    op.body = run_.make_message(target, sender, size, op.number);
    op.started_ms = run_.now_ms();
    command.stdin_mode(Stdio::Pipe).stdout_mode(Stdio::Null);
    constexpr std::size_t kHeldTail = 64;
    const std::size_t split = held ? op.body.size() - std::min<std::size_t>(op.body.size() / 2, kHeldTail) : op.body.size();
    batch.push_back(std::make_unique<SenderRun>(command, std::move(op), split));
  }

  // `deliver` or `send` with both ids.
  void start_plain(std::vector<std::unique_ptr<SenderRun>>& batch, const std::string& sender, const std::string& target,
                   bool held, std::size_t size = 0) {
    const SendVia via = deliver_or_send();
    start_send(batch, kiv().arg(via == SendVia::Deliver ? "deliver" : "send").arg(target).arg(sender), sender, target,
               via, size ? size : some_size(), held);
  }

  // Waits until every held call has read its first bytes (or ended: a call
  // refused before it read its message), then a moment.
  template <typename Calls>
  void hold(const Calls& calls) {
    const auto until = Clock::now() + run_.bound(kCallBound);
    while (Clock::now() < until && !std::all_of(calls.begin(), calls.end(), [](const auto& c) {
             return c->first_half_read() || !c->running();
           })) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    std::this_thread::sleep_for(hold_);
  }

  // Releases every send of `batch` at once, waits for each and records it.
  void finish(std::vector<std::unique_ptr<SenderRun>>& batch) {
    for (auto& sender : batch) sender->release();
    const auto until = Clock::now() + kCallBound;
    for (auto& sender : batch) {
      const auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
      const SendOp op = run_.send_record(run_.finish_sender(*sender, left));
      if (op.sent_seen) {
        expected_[op.target].emplace(op.sender, op.number);
        sizes_[{op.sender, op.number}] = op.body.size();
        last_sender_[op.target] = op.sender;
      }
    }
    batch.clear();
  }

  // --- pollers ---

  std::unique_ptr<PollerRun> start_poller(Command command, const std::string& perch, PollKind kind) {
    PollOp op;
    op.phase = run_.phase();
    op.kind = kind;
    op.perch = perch;
    return std::make_unique<PollerRun>(command.stdin_mode(Stdio::Null), std::move(op), false);
  }

  void record(std::unique_ptr<PollerRun>& poller, bool kill, milliseconds wait) {
    const PollOp op = run_.poll_record(run_.finish_poller(poller, kill, wait));
    take_handed(op.perch, op.out);
  }

  void take_handed(const std::string& perch, const std::string& out) {
    for (const FoundBody& body : scan_bodies(out)) {
      if (body.state == FoundBody::State::Whole) handed_[perch].emplace(body.sender, body.number);
    }
  }

  // A poller that runs through the scenario on `perch`, started again
  // whenever it ends.
  void keep_polling(const std::string& perch, Command command) {
    long_commands_.insert_or_assign(perch, command);
    longs_[perch] = start_poller(std::move(command), perch, PollKind::Long);
  }

  void service() {
    for (auto& [perch, poller] : longs_) {
      if (poller && !poller->running()) {
        record(poller, false, milliseconds(0));
        if (!run_.stopping()) poller = start_poller(long_commands_.at(perch), perch, PollKind::Long);
      }
    }
  }

  bool all_handed(const std::string& perch) {
    std::set<MessageKey> seen = handed_[perch];
    if (auto it = longs_.find(perch); it != longs_.end() && it->second) {
      for (auto& key : it->second->ended_bodies()) seen.insert(std::move(key));
    }
    const std::set<MessageKey>& wanted = expected_[perch];
    return std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
  }

  // The end: the running pollers get a few seconds to hand over what was
  // sent, then every perch is stopped and its poller recorded. What stays
  // pending after the stop is the tool's business.
  void end() {
    const auto until = Clock::now() + run_.bound(kHandOverBound);
    while (Clock::now() < until && !run_.stopping() &&
           !std::all_of(longs_.begin(), longs_.end(), [&](const auto& entry) { return all_handed(entry.first); })) {
      service();
      std::this_thread::sleep_for(milliseconds(5));
    }
    for (const std::string& perch : perches_) call(kiv().arg("stop").arg(perch), "stop", perch);
    for (auto& [perch, poller] : longs_) {
      if (poller) record(poller, false, kStopBound);
    }
    longs_.clear();
  }

  bool set_up(const std::string& perch, bool session = false) {
    perches_.push_back(perch);
    Command command = kiv().arg("setup").arg(perch);
    const CallOp op = call(session ? in_session(std::move(command)) : std::move(command), "setup", perch);
    if (op.outcome != Outcome::Ok) run_.note("`setup " + perch + "` " + op.ending + ": the rounds were not run");
    return op.outcome == Outcome::Ok;
  }

  // Sub-agent starts of `parent`, their events released together, each
  // through a shell as a host runs its hooks; the worker ids they printed.
  std::vector<std::string> start_sub_agents(const std::string& parent, std::size_t count, bool session) {
    std::vector<std::unique_ptr<SenderRun>> hooks;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
      Command command = host_shell_command(run_.home(), "hook-subagent-start");
      command.env_remove("KIV_SESSION_ID").env("KIV_PARENT_ID", parent).stdout_mode(Stdio::Null);
      if (session) command.env("KIV_SESSION_ID", kSession);
      SendOp op;
      op.body = std::string("{\"hook_event_name\":\"SubagentStart\",\"session_id\":\"") +
                (session ? kSession : "soak-host") + "\",\"agent_id\":\"soak-" + std::to_string(run_.phase()) + "-" +
                std::to_string(rounds_) + "-" + std::to_string(i) + "\"}";
      lines.push_back("printf '%s' " + shell_word(op.body) + " | " + command.shell_line());
      const std::size_t split = op.body.size() - 1;
      hooks.push_back(std::make_unique<SenderRun>(command, std::move(op), split));
    }
    hold(hooks);
    for (auto& hook : hooks) hook->release();
    std::vector<std::string> workers;
    const auto until = Clock::now() + kCallBound;
    for (std::size_t i = 0; i < hooks.size(); ++i) {
      const long long started = run_.now_ms();
      const SendOp done = hooks[i]->finish(
          run_.bound(std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()))));
      CallOp op;
      op.phase = run_.phase();
      op.label = kHookLabel;
      op.perch = parent;
      op.call_line = lines[i];
      op.exit_code = done.exit_code;
      op.ending = done.ending;
      op.err = done.err;
      op.outcome = done.killed || !done.exit_code ? Outcome::Unknown : done.exit_code == 0 ? Outcome::Ok : Outcome::Refused;
      op.started_ms = started;
      op.ended_ms = run_.now_ms();
      for (const std::string& id : printed_workers(op.err)) {
        if (std::find(workers.begin(), workers.end(), id) == workers.end()) workers.push_back(id);
      }
      run_.record(std::move(op));
    }
    return workers;
  }

  // poll --once until everything reported sent to `perch` is handed over,
  // or a poll hands over nothing within its bound.
  void collect(const std::string& perch, bool swallowing = false) {
    // A tool may hand over one message per poll --once: as many polls as
    // messages are missing, within one call's bound.
    const auto deadline = Clock::now() + run_.bound(kCallBound);
    while (!all_handed(perch) && !(swallowing && only_swallowed(perch)) && !run_.stopping() && Clock::now() < deadline) {
      std::unique_ptr<PollerRun> poll = start_poller(kiv().arg("poll").arg(perch).arg("--once"), perch, PollKind::Once);
      const auto until = Clock::now() + run_.bound(kCollect);
      while (poll->running() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
      const bool got = !poll->ended_bodies().empty();
      record(poll, false, got ? kCollect : milliseconds(0));
      if (!got) break;  // nothing more is pending, or nothing comes
    }
  }

  // --- the scenarios ---

  // Six perches with long-running pollers; rounds of fan-out (one sender to
  // all the others), derangements (everyone to someone else), replies (each
  // perch to its last sender) and several senders of one name to one perch,
  // each round's sends released together.
  void mesh() {
    std::vector<std::string> mesh;
    for (int i = 1; i <= 6; ++i) mesh.push_back("mesh" + std::to_string(i));
    for (const std::string& perch : mesh) {
      if (!set_up(perch)) return;
    }
    for (const std::string& perch : mesh) keep_polling(perch, kiv().arg("poll").arg(perch));
    const std::size_t n = mesh.size();
    auto& random = run_.random();
    forced_rounds_ = 2;
    // The first two rounds, however short the phase, are a derangement and
    // the replies to it: every perch then answers a sender of its own, all
    // at once.
    do {
      if (!room_for_round()) break;
      ++rounds_;
      service();
      std::vector<std::unique_ptr<SenderRun>> batch;
      switch (rounds_ % 4) {
        case 3: {
          const std::size_t from = std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
          for (std::size_t to = 0; to < n; ++to) {
            if (to != from) start_plain(batch, mesh[from], mesh[to], true);
          }
          break;
        }
        case 1: {
          std::vector<std::size_t> to(n);
          std::iota(to.begin(), to.end(), 0);
          std::shuffle(to.begin(), to.end(), random);
          for (std::size_t i = 0; i < n; ++i) {
            if (to[i] == i) std::swap(to[i], to[(i + 1) % n]);
          }
          for (std::size_t i = 0; i < n; ++i) start_plain(batch, mesh[i], mesh[to[i]], true);
          break;
        }
        case 2: {
          for (const std::string& me : mesh) {
            const auto last = last_sender_.find(me);
            if (last == last_sender_.end()) continue;
            start_send(batch, kiv().arg("reply").arg(last->second).arg(me), me, last->second, SendVia::Reply,
                       some_size(), true);
          }
          break;
        }
        default: {
          const std::size_t from = std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
          const std::size_t to = (from + std::uniform_int_distribution<std::size_t>(1, n - 1)(random)) % n;
          for (int i = 0; i < 4; ++i) start_plain(batch, mesh[from], mesh[to], true);
          break;
        }
      }
      hold(batch);
      finish(batch);
    } while (rounds_ < 2 || more_rounds());
  }

  // Rounds of 4-8 sub-agent starts of one live parent released together;
  // then a message to every worker id printed, and a poll of each.
  void sub_agents() {
    const std::string parent = "agents";
    if (!set_up(parent)) return;
    do {
      if (!room_for_round()) break;
      ++rounds_;
      const std::size_t count = std::uniform_int_distribution<std::size_t>(4, 8)(run_.random());
      const std::vector<std::string> workers = start_sub_agents(parent, count, false);
      std::vector<std::unique_ptr<SenderRun>> batch;
      for (const std::string& worker : workers) start_plain(batch, parent, worker, true, small_size());
      hold(batch);
      finish(batch);
      std::vector<std::unique_ptr<PollerRun>> polls;
      for (const std::string& worker : workers) {
        if (!all_handed(worker))
          polls.push_back(start_poller(kiv().arg("poll").arg(worker).arg("--once"), worker, PollKind::Once));
      }
      const auto until = Clock::now() + run_.bound(kCallBound);
      for (auto& poll : polls) {
        const std::string perch = poll->op().perch;
        while (poll->running() && Clock::now() < until && !all_handed_by(perch, *poll)) {
          std::this_thread::sleep_for(milliseconds(5));
        }
        // One that has handed over its message gets a moment to end.
        record(poll, false, all_handed_by(perch, *poll) ? kCollect : milliseconds(0));
      }
    } while (more_rounds());
  }

  // What is still to come could all have been swallowed by a closed pipe
  // (the message being written and a pipe buffer's worth): the verdict is
  // the same whether it comes or not.
  bool only_swallowed(const std::string& perch) {
    std::size_t total = 0, largest = 0;
    for (const MessageKey& key : expected_[perch]) {
      if (handed_[perch].contains(key)) continue;
      total += sizes_[key];
      largest = std::max(largest, sizes_[key]);
    }
    return total - largest <= kPipeBuffer;
  }

  bool all_handed_by(const std::string& perch, const PollerRun& poll) {
    std::set<MessageKey> seen = handed_[perch];
    for (auto& key : poll.ended_bodies()) seen.insert(std::move(key));
    const std::set<MessageKey>& wanted = expected_[perch];
    return std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
  }

  // A perch whose holder has ended (set up through a shell that is gone),
  // messages pending in it; then it is set up again (setup, or poll --setup
  // --once) at the moment held deliveries land.
  void stale_setup() {
    const std::string perch = "stale";
    perches_.push_back(perch);
    do {
      if (!room_for_round()) break;
      ++rounds_;
      call(host_shell_command(run_.home(), "setup " + perch).env_remove("KIV_SESSION_ID").stdin_mode(Stdio::Null),
           "setup (its holder ends)", perch);
      std::vector<std::unique_ptr<SenderRun>> batch;
      const std::size_t pending = std::uniform_int_distribution<std::size_t>(2, 3)(run_.random());
      for (std::size_t i = 0; i < pending; ++i) start_plain(batch, "early", perch, false, small_size());
      finish(batch);
      for (int i = 1; i <= 3; ++i) start_plain(batch, "racing" + std::to_string(i), perch, true, small_size());
      hold(batch);
      std::unique_ptr<PollerRun> taker;
      std::thread setup;
      if (rounds_ % 2 == 0) {
        taker = start_poller(kiv().arg("poll").arg(perch).arg("--setup").arg("--once"), perch, PollKind::Once);
      } else {
        setup = std::thread([this, perch] {
          run_.call(host_shell_command(run_.home(), "setup " + perch).env_remove("KIV_SESSION_ID").stdin_mode(Stdio::Null),
                    "setup (racing deliveries)", kCallBound, {}, perch);
        });
      }
      finish(batch);
      if (setup.joinable()) setup.join();
      if (taker) {
        const auto until = Clock::now() + run_.bound(kCallBound);
        while (taker->running() && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
        record(taker, false, milliseconds(0));
      }
      collect(perch);
    } while (more_rounds());
  }

  // Pollers (poll --once, and a long-running poll, in turn) whose reader
  // takes some bytes and closes its end, with more pending than a pipe
  // holds and more arriving after; the next pollers must get what the pipe
  // cannot have swallowed.
  void readers_leave() {
    const std::string perch = "readers";
    if (!set_up(perch)) return;
    auto& random = run_.random();
    do {
      if (!room_for_round()) break;
      const std::size_t round = ++rounds_;
      std::vector<std::unique_ptr<SenderRun>> batch;
      // More than the message being written and a pipe buffer: a poller
      // that drains them into the closed pipe loses more than it may.
      const std::size_t count = std::uniform_int_distribution<std::size_t>(6, 9)(random);
      for (std::size_t i = 0; i < count; ++i) {
        start_send(batch, kiv().arg("deliver").arg(perch).arg("r1"), "r1", perch, SendVia::Deliver,
                   std::uniform_int_distribution<std::size_t>(20 * 1024, 32 * 1024)(random), false, false, round);
      }
      finish(batch);
      const bool once = round % 2 == 1;
      Command command = kiv().arg("poll").arg(perch);
      if (once) command.arg("--once");
      const std::size_t take = std::uniform_int_distribution<std::size_t>(1, 4096)(random);
      PollOp op;
      op.phase = run_.phase();
      op.kind = once ? PollKind::Once : PollKind::Long;
      op.perch = perch;
      op.reader_round = round;
      op.call_line = command.shell_line() + " | head -c " + std::to_string(take);
      op.started_ms = run_.now_ms();
      Child child = command.spawn();
      std::optional<ExitStatus> status;
      {
        LeavingReader reader(std::move(*child.take_stdout()), take);
        StreamDrain err(std::move(*child.take_stderr()), false);
        // Once the reader has left, more arrive, at a poller whose reader is gone.
        const auto until = Clock::now() + run_.bound(kCallBound);
        while (!reader.closed_at() && Clock::now() < until && !(status = child.try_wait())) {
          std::this_thread::sleep_for(milliseconds(2));
        }
        for (int i = 0; i < 2; ++i) {
          start_send(batch, kiv().arg("deliver").arg(perch).arg("r2"), "r2", perch, SendVia::Deliver, small_size(),
                     false, false, round);
        }
        finish(batch);
        const auto closed = reader.closed_at().value_or(Clock::now());
        const auto outlive_until = std::min(closed + kOutlive, Clock::now() + run_.bound(kOutlive));
        while (!status && !(status = child.try_wait()) && Clock::now() < outlive_until) {
          std::this_thread::sleep_for(milliseconds(5));
        }
        if (!status) {
          op.killed = true;
          child.kill();
          status = child.wait();
        }
        op.ended_ms = run_.now_ms();
        op.out = reader.taken();
        op.err = err.finish(milliseconds(3000));
      }
      op.ending = status->describe() + (op.killed ? "; it outlived its reader and the soak killed it" : "");
      take_handed(perch, op.out);
      run_.record(std::move(op));
      collect(perch, true);
    } while (more_rounds());
  }

  // doctor --fix, again and again, released with held messages between a
  // live parent and its workers, each worker polled all along.
  void doctor_beside() {
    const std::string parent = "doctored";
    if (!set_up(parent)) return;
    keep_polling(parent, kiv().arg("poll").arg(parent));
    const std::vector<std::string> workers = start_sub_agents(parent, 3, false);
    if (workers.empty()) {
      run_.note("the hook made no worker of " + parent + ": doctor was not run beside workers");
      return;
    }
    for (const std::string& worker : workers) {
      perches_.push_back(worker);
      keep_polling(worker, kiv().arg("poll").arg(worker).arg("--setup"));
    }
    std::this_thread::sleep_for(milliseconds(300));  // the workers' pollers set up
    do {
      if (!room_for_round()) break;
      ++rounds_;
      service();
      std::vector<std::unique_ptr<SenderRun>> batch;
      for (std::size_t i = 0; i < workers.size(); ++i) {
        start_plain(batch, parent, workers[i], true);
        start_plain(batch, workers[i], parent, true, small_size());
        start_plain(batch, workers[i], workers[(i + 1) % workers.size()], true, small_size());
      }
      hold(batch);
      std::thread doctor([this] { run_.call(kiv().arg("doctor").arg("--fix"), "doctor --fix", kCallBound); });
      finish(batch);
      doctor.join();
      call(kiv().arg("doctor").arg("--fix"), "doctor --fix");
    } while (more_rounds());
  }

  // A session's parent, its sub-agents started and polling their perches
  // as sub-agents do (with the parent's environment), then the parent's
  // calls that leave out its id, released together: each must be signed by
  // the parent.
  void sessions() {
    const std::string parent = "sessionboss", peer = "sessionpeer";
    if (!set_up(parent, true) || !set_up(peer)) return;
    keep_polling(parent, in_session(kiv().arg("poll").arg(parent).arg("--setup")));
    keep_polling(peer, kiv().arg("poll").arg(peer));
    do {
      if (!room_for_round()) break;
      ++rounds_;
      service();
      std::vector<std::unique_ptr<SenderRun>> batch;
      start_plain(batch, peer, parent, false, small_size());
      finish(batch);
      const std::size_t count = std::uniform_int_distribution<std::size_t>(2, 4)(run_.random());
      const std::vector<std::string> workers = start_sub_agents(parent, count, true);
      for (const std::string& worker : workers) {
        perches_.push_back(worker);
        keep_polling(worker, in_session(kiv().arg("poll").arg(worker).arg("--setup")).env("KIV_PARENT_ID", parent));
        start_send(batch, in_session(kiv().arg("deliver").arg(worker).arg(parent)), parent, worker, SendVia::Deliver,
                   small_size(), false);
      }
      finish(batch);
      // Each worker's poller has handed its message over: it has set up.
      const auto until = Clock::now() + run_.bound(kCallBound);
      while (Clock::now() < until &&
             !std::all_of(workers.begin(), workers.end(), [&](const std::string& w) { return all_handed(w); })) {
        service();
        std::this_thread::sleep_for(milliseconds(5));
      }
      for (const std::string& worker : workers) {
        start_send(batch, in_session(kiv().arg("deliver").arg(parent).arg(worker)).env("KIV_PARENT_ID", parent), worker,
                   parent, SendVia::Deliver, small_size(), true);
      }
      start_send(batch, in_session(kiv().arg("deliver").arg(peer)), parent, peer, SendVia::Deliver, small_size(), true,
                 true);
      start_send(batch, in_session(kiv().arg("send").arg(peer)), parent, peer, SendVia::Send, small_size(), true, true);
      start_send(batch, in_session(kiv().arg("reply").arg(peer)), parent, peer, SendVia::Reply, small_size(), true, true);
      hold(batch);
      finish(batch);
    } while (more_rounds());
  }

  PhaseRun& run_;
  std::size_t rounds_ = 0;
  std::size_t forced_rounds_ = 1;
  milliseconds hold_ = kHold;
  std::vector<std::string> perches_;
  std::map<std::string, std::unique_ptr<PollerRun>> longs_;
  std::map<std::string, Command> long_commands_;
  std::map<std::string, std::set<MessageKey>> expected_, handed_;
  std::map<std::string, std::string> last_sender_;
  std::map<MessageKey, std::size_t> sizes_;
};

}  // namespace
}  // namespace meeting_generators

std::string MeetingWorkload::name() const {
  switch (meeting_) {
    case Meeting::Mesh:
      return "mesh";
    case Meeting::SubAgents:
      return "sub-agents started together";
    case Meeting::StaleSetup:
      return "a perch whose holder has ended";
    case Meeting::ReadersLeave:
      return "readers that leave";
    case Meeting::DoctorBeside:
      return "doctor beside live workers";
    case Meeting::Sessions:
      return "sessions";
  }
  return "?";
}

void MeetingWorkload::generate(PhaseRun& run) const { meeting_generators::Meet(run).run(meeting_); }

void MeetingWorkload::check(const History& history, std::size_t phase, std::vector<Violation>& found) const {
  check_senders(history, phase, found);
  switch (meeting_) {
    case Meeting::Mesh:
      check_no_perch(history, phase, violation::kSendFailed, false, found);
      break;
    case Meeting::SubAgents:
    case Meeting::Sessions:
      check_worker_ids(history, phase, found);
      check_no_perch(history, phase, violation::kWorkerNoPerch, true, found);
      break;
    case Meeting::DoctorBeside:
      check_worker_ids(history, phase, found);
      check_no_perch(history, phase, violation::kWorkerRemoved, true, found);
      break;
    case Meeting::ReadersLeave:
      check_no_perch(history, phase, violation::kSendFailed, false, found);
      check_readers_left(history, phase, found);
      break;
    case Meeting::StaleSetup:
      break;
  }
}

std::vector<std::string> MeetingWorkload::report_lines(const History& history, std::size_t phase) const {
  std::size_t hooks = 0, workers = 0, doctors = 0, readers = 0;
  for (const CallOp& call : history.calls) {
    if (call.phase != phase) continue;
    if (call.label == kHookLabel) {
      ++hooks;
      workers += printed_workers(call.err).size();
    }
    doctors += call.label == "doctor --fix";
  }
  for (const PollOp& poll : history.polls) readers += poll.phase == phase && poll.reader_round != 0;
  std::vector<std::string> lines;
  if (hooks) lines.push_back(std::to_string(hooks) + " sub-agent starts, " + std::to_string(workers) + " WORKER lines");
  if (doctors) lines.push_back(std::to_string(doctors) + " doctor --fix runs");
  if (readers) lines.push_back(std::to_string(readers) + " pollers whose reader left");
  return lines;
}

}  // namespace kivtest::soak
