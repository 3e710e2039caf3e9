#include "soak_meetings.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "home/kiv_command.h"
#include "soak_body.h"
#include "soak_checker.h"
#include "soak_host_shell.h"
#include "soak_meeting_checker.h"
#include "soak_streams.h"
#include "text/shell_word.h"

namespace kivtest::soak {
namespace meetings_generator {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every wait on a call has this bound; a round waits at most this long
// for its senders.
constexpr milliseconds kCallBound{10000};
// How long the held calls of a round stay held after each has read its
// first bytes: a tool that looks at its inbox every 50 ms sees them.
constexpr milliseconds kHold{150};
// How long pollers get, after the last send, to hand over what was sent.
constexpr milliseconds kHandOver{5000};
// How long a poller may outlive its reader (with messages pending).
constexpr milliseconds kOutlive{5000};
// How long a collecting poll --once waits for a message.
constexpr milliseconds kCollect{2000};
constexpr std::size_t kHeldTail = 64;
constexpr std::size_t kLargeMin = 100 * 1024, kLargeMax = 300 * 1024;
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

class MeetingGenerator {
 public:
  MeetingGenerator(const MeetingRun& run, std::mt19937_64& random, MeetingHistory& history)
      : run_(run), random_(random), history_(history) {}

  MeetingFigures run(Meeting meeting) {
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
    stop_all();
    return figures_;
  }

 private:
  // --- calls ---

  bool more_rounds() const {
    return Clock::now() < run_.end && !(run_.stop_requested && run_.stop_requested());
  }

  // The tool in the soak's home, with no session or parent of the soak's
  // own environment: the scenarios set them where they mean to.
  Command kiv() const {
    Command command = kiv_command(run_.home);
    command.env_remove("KIV_SESSION_ID").env_remove("KIV_PARENT_ID");
    return command;
  }
  Command in_session(Command command) const { return std::move(command.env("KIV_SESSION_ID", kSession)); }

  // Runs `command` to its end (killed after kCallBound) and records it.
  CallOp call(Command command, std::string what) {
    command.stdin_mode(Stdio::Null);
    CallOp op;
    op.phase = run_.phase;
    op.what = std::move(what);
    op.round = round_;
    op.call_line = command.shell_line();
    Child child = command.spawn();
    const Child::Collected done = child.wait_with_output(kCallBound);
    op.ending = done.output.status.describe() +
                (done.timed_out ? "; it did not end within " + std::to_string(kCallBound.count() / 1000) +
                                      " s and the soak killed it"
                                : "");
    op.exit_code = done.output.status.code();
    op.err = done.output.err;
    history_.calls.push_back(op);
    return op;
  }

  std::string payload(std::size_t size) { return run_.payload(random_, size); }
  std::size_t small_size() { return std::uniform_int_distribution<std::size_t>(1, 4096)(random_); }
  std::size_t some_size() {
    return std::bernoulli_distribution(1.0 / 10)(random_)
               ? std::uniform_int_distribution<std::size_t>(kLargeMin, kLargeMax)(random_)
               : small_size();
  }

  struct Pending {
    std::unique_ptr<SenderRun> run;
    std::string target;
    Refusal refusal;
    std::size_t reader_round;
  };

  // Starts a send of `sender` to `target` through `command`; held before its
  // last bytes when `held`.
  void start_send(std::vector<Pending>& batch, Command command, const std::string& sender, const std::string& target,
                  SendVia via, std::size_t size, bool held, Refusal refusal, std::size_t reader_round = 0) {
    SendOp op;
    op.phase = run_.phase;
    op.sender = sender;
    op.target = target;
    op.number = ++number_;
    op.via = via;
    op.body = make_body(meeting_tag(sender, target), op.number, payload(size));
    command.stdout_mode(Stdio::Null);
    const std::size_t split = held ? op.body.size() - std::min<std::size_t>(op.body.size() / 2, kHeldTail) : op.body.size();
    batch.push_back({std::make_unique<SenderRun>(command, std::move(op), split), target, refusal, reader_round});
  }

  void start_deliver(std::vector<Pending>& batch, const std::string& sender, const std::string& target, bool held,
                     Refusal refusal, std::size_t size = 0) {
    const SendVia via = std::bernoulli_distribution(0.5)(random_) ? SendVia::Deliver : SendVia::Send;
    start_send(batch, kiv().arg(via == SendVia::Deliver ? "deliver" : "send").arg(target).arg(sender), sender, target,
               via, size ? size : some_size(), held, refusal);
  }

  // Waits until every held call has read its first bytes, then a moment.
  void hold(const std::vector<Pending>& batch) {
    const auto until = Clock::now() + kCallBound;
    while (Clock::now() < until &&
           !std::all_of(batch.begin(), batch.end(), [](const Pending& p) {
             // A call refused before it read its message ends without reading it.
             return p.run->first_half_read() || !p.run->running();
           })) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    std::this_thread::sleep_for(kHold);
  }

  void release(std::vector<Pending>& batch) {
    for (Pending& p : batch) p.run->release();
  }

  // Waits for every send of `batch` (released) and records it.
  void finish(std::vector<Pending>& batch) {
    release(batch);
    const auto until = Clock::now() + kCallBound;
    for (Pending& p : batch) {
      const auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
      SendOp op = p.run->finish(p.target, left);
      if (op.via == SendVia::Reply) op.sent_seen = op.err.find("REPLIED:" + p.target) != std::string::npos;
      if (op.sent_seen) {
        ++sent_to_[op.target];
        last_sender_[op.target] = op.sender;
      }
      ++figures_.sends;
      history_.add_send(std::move(op), p.refusal, p.reader_round);
    }
    batch.clear();
  }

  // --- pollers that run through the scenario ---

  std::unique_ptr<PollerRun> start_poller(Command command, const std::string& perch, PollKind kind) {
    command.stdin_mode(Stdio::Null);
    PollOp op;
    op.phase = run_.phase;
    op.kind = kind;
    op.perch = perch;
    return std::make_unique<PollerRun>(command, std::move(op), false);
  }

  void keep_polling(const std::string& perch, Command command) {
    long_commands_.insert_or_assign(perch, command);
    longs_[perch] = start_poller(std::move(command), perch, PollKind::Long);
  }

  void record(std::unique_ptr<PollerRun>& poller, bool kill, milliseconds bound) {
    handed_done_[poller->op().perch] += poller->handed_over();
    history_.base.polls.push_back(poller->finish(kill, bound));
    poller.reset();
  }

  std::size_t handed(const std::string& perch) {
    std::size_t count = handed_done_[perch];
    if (auto it = longs_.find(perch); it != longs_.end() && it->second) count += it->second->handed_over();
    return count;
  }

  // Pollers that ended on their own are recorded and started again.
  void service() {
    for (auto& [perch, poller] : longs_) {
      if (poller && !poller->running()) {
        record(poller, false, milliseconds(0));
        poller = start_poller(long_commands_.at(perch), perch, PollKind::Long);
      }
    }
  }

  // Lets the running pollers hand over what was sent to their perches.
  void hand_over() {
    const auto until = Clock::now() + kHandOver;
    for (;;) {
      service();
      bool done = true;
      for (const auto& [perch, poller] : longs_) done = done && handed(perch) >= sent_to_[perch];
      if (done || Clock::now() >= until) return;
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  // The end of the scenario: what was sent is handed over, then every
  // perch it set up is stopped and its poller recorded.
  void stop_all() {
    hand_over();
    for (const std::string& perch : perches_) call(kiv().arg("stop").arg(perch), "stop");
    for (auto& [perch, poller] : longs_) {
      if (poller) record(poller, false, milliseconds(3000));
    }
    longs_.clear();
  }

  void set_up(const std::string& perch, bool session = false) {
    perches_.push_back(perch);
    Command command = kiv().arg("setup").arg(perch);
    call(session ? in_session(std::move(command)) : std::move(command), "setup");
  }

  // Sub-agent starts of `parent`, released together, through a shell as a
  // host runs its hooks; the worker ids they printed, in order.
  std::vector<std::string> start_sub_agents(const std::string& parent, std::size_t count, bool session) {
    std::vector<std::unique_ptr<SenderRun>> hooks;
    std::vector<std::string> events, lines;
    for (std::size_t i = 0; i < count; ++i) {
      Command command = host_shell_command(run_.home, "hook-subagent-start");
      command.env_remove("KIV_SESSION_ID").env("KIV_PARENT_ID", parent).stdout_mode(Stdio::Null);
      if (session) command.env("KIV_SESSION_ID", kSession);
      SendOp op;
      op.body = std::string("{\"hook_event_name\":\"SubagentStart\",\"session_id\":\"") +
                (session ? kSession : "soak-host") + "\",\"agent_id\":\"soak-" + std::to_string(run_.phase) + "-" +
                std::to_string(round_) + "-" + std::to_string(i) + "\"}";
      events.push_back(op.body);
      lines.push_back(command.shell_line());
      hooks.push_back(std::make_unique<SenderRun>(command, std::move(op), op.body.size() - 1));
    }
    const auto until = Clock::now() + kCallBound;
    while (Clock::now() < until &&
           !std::all_of(hooks.begin(), hooks.end(), [](auto& h) { return h->first_half_read() || !h->running(); })) {
      std::this_thread::sleep_for(milliseconds(2));
    }
    std::this_thread::sleep_for(kHold);
    for (auto& hook : hooks) hook->release();
    std::vector<std::string> workers;
    for (std::size_t i = 0; i < hooks.size(); ++i) {
      SendOp done = hooks[i]->finish("", kCallBound);
      CallOp op;
      op.phase = run_.phase;
      op.what = "hook-subagent-start";
      op.round = round_;
      op.call_line = "printf '%s' " + shell_word(events[i]) + " | " + lines[i];
      op.ending = done.ending;
      op.exit_code = done.exit_code;
      op.err = done.err;
      for (const std::string& id : printed_workers(op.err)) {
        if (std::find(workers.begin(), workers.end(), id) == workers.end()) workers.push_back(id);
      }
      history_.calls.push_back(std::move(op));
    }
    return workers;
  }

  // --- the scenarios ---

  // Five or more perches with long-running pollers; rounds of fan-out,
  // derangements, replies to the last sender, and several senders of one
  // name writing to one perch, each round's sends released together.
  void mesh() {
    std::vector<std::string> mesh;
    for (int i = 1; i <= 6; ++i) mesh.push_back("mesh" + std::to_string(i));
    for (const std::string& perch : mesh) set_up(perch);
    for (const std::string& perch : mesh) keep_polling(perch, kiv().arg("poll").arg(perch));
    const std::size_t n = mesh.size();
    do {
      ++round_;
      ++figures_.rounds;
      service();
      std::vector<Pending> batch;
      switch (round_ % 4) {
        case 1: {  // fan-out: one sender to all the others at once
          const std::size_t from = std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
          for (std::size_t to = 0; to < n; ++to) {
            if (to != from) start_deliver(batch, mesh[from], mesh[to], true, Refusal::PerchOnline);
          }
          break;
        }
        case 2: {  // a derangement: everyone to someone else at once
          std::vector<std::size_t> to(n);
          std::iota(to.begin(), to.end(), 0);
          std::shuffle(to.begin(), to.end(), random_);
          for (std::size_t i = 0; i < n; ++i) {
            if (to[i] == i) std::swap(to[i], to[(i + 1) % n]);
          }
          for (std::size_t i = 0; i < n; ++i) start_deliver(batch, mesh[i], mesh[to[i]], true, Refusal::PerchOnline);
          break;
        }
        case 3: {  // replies: each perch answers its last sender, all at once
          for (const std::string& me : mesh) {
            const auto last = last_sender_.find(me);
            if (last == last_sender_.end()) continue;
            start_send(batch, kiv().arg("reply").arg(last->second).arg(me), me, last->second, SendVia::Reply,
                       some_size(), true, Refusal::PerchOnline);
          }
          break;
        }
        default: {  // several senders with one name to one perch at once
          const std::size_t from = std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
          const std::size_t to = (from + std::uniform_int_distribution<std::size_t>(1, n - 1)(random_)) % n;
          for (int i = 0; i < 4; ++i) start_deliver(batch, mesh[from], mesh[to], true, Refusal::PerchOnline);
          break;
        }
      }
      hold(batch);
      finish(batch);
    } while (more_rounds());
  }

  // Rounds of 4-8 sub-agent starts of one live parent released together;
  // then a message to every worker id printed, and a poll of each.
  void sub_agents() {
    const std::string parent = "agents";
    set_up(parent);
    do {
      ++round_;
      ++figures_.rounds;
      const std::size_t count = std::uniform_int_distribution<std::size_t>(4, 8)(random_);
      const std::vector<std::string> workers = start_sub_agents(parent, count, false);
      std::vector<Pending> batch;
      for (const std::string& worker : workers) start_deliver(batch, parent, worker, true, Refusal::WorkerLive, small_size());
      hold(batch);
      finish(batch);
      std::vector<std::unique_ptr<PollerRun>> polls;
      for (const std::string& worker : workers) {
        if (sent_to_[worker] > handed_done_[worker])
          polls.push_back(start_poller(kiv().arg("poll").arg(worker).arg("--once"), worker, PollKind::Once));
      }
      const auto until = Clock::now() + kCollect;
      for (auto& poll : polls) {
        const auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
        record(poll, false, left);
      }
    } while (more_rounds());
  }

  // A perch whose holder has ended (set up through a shell that is gone),
  // messages pending in it; then its set-up again (setup, or poll --setup
  // --once) released at the moment held deliveries land.
  void stale_setup() {
    const std::string perch = "stale";
    perches_.push_back(perch);
    do {
      ++round_;
      ++figures_.rounds;
      call(host_shell_command(run_.home, "setup " + perch).env_remove("KIV_SESSION_ID"), "setup (holder ends)");
      std::vector<Pending> batch;
      const std::size_t pending = std::uniform_int_distribution<std::size_t>(2, 3)(random_);
      for (std::size_t i = 0; i < pending; ++i) {
        start_deliver(batch, "early", perch, false, Refusal::Allowed, small_size());
        finish(batch);
      }
      for (int i = 0; i < 3; ++i) start_deliver(batch, "racing" + std::to_string(i + 1), perch, true, Refusal::Allowed, small_size());
      hold(batch);
      std::unique_ptr<PollerRun> taker;
      std::optional<std::thread> setup;
      if (round_ % 2 == 0) {
        taker = start_poller(kiv().arg("poll").arg(perch).arg("--setup").arg("--once"), perch, PollKind::Once);
      } else {
        setup.emplace([this, perch] {
          Command command = host_shell_command(run_.home, "setup " + perch);
          command.env_remove("KIV_SESSION_ID");
          set_up_result_ = call_unrecorded(std::move(command), "setup (racing deliveries)");
        });
      }
      finish(batch);
      if (setup) {
        setup->join();
        history_.calls.push_back(*set_up_result_);
      }
      if (taker) record(taker, false, kCollect);
      collect(perch);
    } while (more_rounds());
  }

  // Like call(), without recording (for a call made on another thread).
  CallOp call_unrecorded(Command command, std::string what) const {
    command.stdin_mode(Stdio::Null);
    CallOp op;
    op.phase = run_.phase;
    op.what = std::move(what);
    op.round = round_;
    op.call_line = command.shell_line();
    Child child = command.spawn();
    const Child::Collected done = child.wait_with_output(kCallBound);
    op.ending = done.output.status.describe() + (done.timed_out ? "; the soak killed it at its bound" : "");
    op.exit_code = done.output.status.code();
    op.err = done.output.err;
    return op;
  }

  // poll --once until everything reported sent to `perch` is handed over,
  // or a poll finds nothing within its bound.
  void collect(const std::string& perch) {
    for (int tries = 0; tries < 4 && handed(perch) < sent_to_[perch]; ++tries) {
      std::unique_ptr<PollerRun> poll = start_poller(kiv().arg("poll").arg(perch).arg("--once"), perch, PollKind::Once);
      const auto until = Clock::now() + kCollect;
      while (poll->running() && Clock::now() < until && handed(perch) + poll->handed_over() < sent_to_[perch]) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      const std::size_t got = poll->handed_over();
      const bool all = handed(perch) + got >= sent_to_[perch];
      record(poll, false, all ? kCollect : milliseconds(0));
      if (got == 0) break;  // nothing more is pending, or nothing comes
    }
  }

  // Pollers (poll --once, and a long-running poll) whose reader takes some
  // bytes and closes its end, with more pending than a pipe holds and more
  // arriving after; the next pollers must get what the pipe cannot have
  // swallowed.
  void readers_leave() {
    const std::string perch = "readers";
    set_up(perch);
    do {
      ++round_;
      ++figures_.rounds;
      std::vector<Pending> batch;
      const std::size_t count = std::uniform_int_distribution<std::size_t>(8, 12)(random_);
      for (std::size_t i = 0; i < count; ++i) {
        start_send(batch, kiv().arg("deliver").arg(perch).arg("r1"), "r1", perch, SendVia::Deliver,
                   std::uniform_int_distribution<std::size_t>(16 * 1024, 32 * 1024)(random_), false,
                   Refusal::PerchOnline, round_);
        finish(batch);
      }
      const bool once = round_ % 2 == 1;
      Command command = kiv().arg("poll").arg(perch);
      if (once) command.arg("--once");
      command.stdin_mode(Stdio::Null);
      PollOp op;
      op.phase = run_.phase;
      op.kind = once ? PollKind::Once : PollKind::Long;
      op.perch = perch;
      op.call_line = command.shell_line() + " | head -c N  # the reader takes N bytes and closes its end";
      const std::size_t take = std::uniform_int_distribution<std::size_t>(1, 4096)(random_);
      Child child = command.spawn();
      auto reader = std::make_unique<LeavingReader>(std::move(*child.take_stdout()), take);
      StreamDrain err(std::move(*child.take_stderr()), false);
      // Wait for the reader to leave, then send more: they arrive at a
      // poller whose reader is gone.
      const auto until = Clock::now() + kCallBound;
      while (!reader->closed_at() && Clock::now() < until && !child.try_wait()) std::this_thread::sleep_for(milliseconds(2));
      for (int i = 0; i < 2; ++i) {
        start_send(batch, kiv().arg("deliver").arg(perch).arg("r2"), "r2", perch, SendVia::Deliver, small_size(), false,
                   Refusal::PerchOnline, round_);
        finish(batch);
      }
      const auto closed = reader->closed_at().value_or(Clock::now());
      std::optional<ExitStatus> status;
      while (!(status = child.try_wait()) && Clock::now() < closed + kOutlive) std::this_thread::sleep_for(milliseconds(5));
      ReaderLeft left;
      left.poll = history_.base.polls.size();
      left.round = round_;
      if (!status) {
        left.outlived = true;
        left.outlived_for = std::chrono::duration<double>(Clock::now() - closed).count();
        child.kill();
        status = child.wait();
        op.killed = true;
      }
      op.ending = status->describe();
      op.out = reader->taken();
      left.taken = op.out.size();
      op.call_line.replace(op.call_line.find("head -c N"), 9, "head -c " + std::to_string(take));
      op.err = err.finish(milliseconds(3000));
      handed_done_[perch] += scan_bodies(op.out).size();
      history_.base.polls.push_back(std::move(op));
      history_.readers_left.push_back(left);
      collect(perch);
    } while (more_rounds());
  }

  // doctor --fix, again and again, released with held messages between a
  // live parent and its workers, each worker polled all along.
  void doctor_beside() {
    const std::string parent = "doctored";
    set_up(parent);
    keep_polling(parent, kiv().arg("poll").arg(parent));
    ++round_;
    const std::vector<std::string> workers = start_sub_agents(parent, 3, false);
    for (const std::string& worker : workers) keep_polling(worker, kiv().arg("poll").arg(worker).arg("--setup"));
    std::this_thread::sleep_for(milliseconds(300));  // the workers' pollers set up
    do {
      ++round_;
      ++figures_.rounds;
      service();
      std::vector<Pending> batch;
      for (std::size_t i = 0; i < workers.size(); ++i) {
        start_deliver(batch, parent, workers[i], true, Refusal::WorkerBesideDoctor);
        start_deliver(batch, workers[i], parent, true, Refusal::PerchOnline, small_size());
        start_deliver(batch, workers[i], workers[(i + 1) % workers.size()], true, Refusal::WorkerBesideDoctor,
                      small_size());
      }
      hold(batch);
      std::thread doctor([this] { doctor_result_ = call_unrecorded(kiv().arg("doctor").arg("--fix"), "doctor --fix"); });
      finish(batch);
      doctor.join();
      history_.calls.push_back(*doctor_result_);
      call(kiv().arg("doctor").arg("--fix"), "doctor --fix");
    } while (more_rounds() && !workers.empty());
    for (const std::string& worker : workers) perches_.push_back(worker);
  }

  // A parent of a session, its sub-agents started and polling their
  // perches as sub-agents do (with the parent's environment), then the
  // parent's calls that leave out its id: each must be signed by it.
  void sessions() {
    const std::string parent = "sessionboss", peer = "sessionpeer";
    set_up(parent, true);
    keep_polling(parent, in_session(kiv().arg("poll").arg(parent).arg("--setup")));
    set_up(peer);
    keep_polling(peer, kiv().arg("poll").arg(peer));
    do {
      ++round_;
      ++figures_.rounds;
      service();
      std::vector<Pending> batch;
      start_deliver(batch, peer, parent, false, Refusal::PerchOnline, small_size());
      finish(batch);
      const std::size_t count = std::uniform_int_distribution<std::size_t>(2, 4)(random_);
      const std::vector<std::string> workers = start_sub_agents(parent, count, true);
      for (const std::string& worker : workers) {
        perches_.push_back(worker);
        keep_polling(worker, in_session(kiv().arg("poll").arg(worker).arg("--setup")).env("KIV_PARENT_ID", parent));
        start_send(batch, in_session(kiv().arg("deliver").arg(worker).arg(parent)), parent, worker, SendVia::Deliver,
                   small_size(), false, Refusal::WorkerLive);
      }
      finish(batch);
      // Each worker's poller has handed over its message: it has set up.
      const auto until = Clock::now() + kCallBound;
      while (Clock::now() < until && !std::all_of(workers.begin(), workers.end(), [&](const std::string& w) {
        return handed(w) >= sent_to_[w];
      })) {
        service();
        std::this_thread::sleep_for(milliseconds(5));
      }
      for (const std::string& worker : workers) {
        start_send(batch, in_session(kiv().arg("deliver").arg(parent).arg(worker)).env("KIV_PARENT_ID", parent), worker,
                   parent, SendVia::Deliver, small_size(), true, Refusal::PerchOnline);
      }
      start_send(batch, in_session(kiv().arg("deliver").arg(peer)), parent, peer, SendVia::Deliver, small_size(), true,
                 Refusal::Allowed);
      start_send(batch, in_session(kiv().arg("send").arg(peer)), parent, peer, SendVia::Send, small_size(), true,
                 Refusal::Allowed);
      start_send(batch, in_session(kiv().arg("reply").arg(peer)), parent, peer, SendVia::Reply, small_size(), true,
                 Refusal::Allowed);
      hold(batch);
      finish(batch);
    } while (more_rounds());
  }

  const MeetingRun& run_;
  std::mt19937_64& random_;
  MeetingHistory& history_;
  MeetingFigures figures_;
  std::size_t round_ = 0;
  std::uint64_t number_ = 0;
  std::vector<std::string> perches_;
  std::map<std::string, std::unique_ptr<PollerRun>> longs_;
  std::map<std::string, Command> long_commands_;
  std::map<std::string, std::size_t> sent_to_, handed_done_;
  std::map<std::string, std::string> last_sender_;
  std::optional<CallOp> set_up_result_, doctor_result_;
};

}  // namespace
}  // namespace meetings_generator

const char* meeting_name(Meeting meeting) {
  switch (meeting) {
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

MeetingFigures run_meeting(Meeting meeting, const MeetingRun& run, std::mt19937_64& random, MeetingHistory& history) {
  return meetings_generator::MeetingGenerator(run, random, history).run(meeting);
}

}  // namespace kivtest::soak
