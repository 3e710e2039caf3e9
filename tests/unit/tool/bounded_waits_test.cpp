// Nothing kiv does waits without a bound, against the real kiv: a lock held
// by a process that is suspended (strace stops it with SIGSTOP while it
// holds the lock) is waited for a bounded time, said once on standard
// error, and then given up with the lock named and nothing changed; a
// poller whose inotify watch sees nothing still finds a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "data_room.h"
#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "poll_output.h"
#include "strace_injection.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether another process holds a lock on `path`.
bool locked(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

// bob, and par, live (held by this test), with its orphaned worker par-w1
// (stopped, its holder gone), which doctor --fix removes under par's
// worker counter; the session "s" belongs to par.
struct Scene : Home {
  fs::path par = data / "kivery" / "par";
  Scene() {
    const auto perch = [](const fs::path& at, const std::string& id, long long pid, const char* state, bool ready) {
      for (const char* sub : {"inbox", "incoming"}) fs::create_directories(at / sub);
      if (ready) KivFixture::write_file(at / "ready", "");
      KivFixture::write_file(at / "info.json", R"({"kiv_id":")" + id + R"(","pid":)" + std::to_string(pid) +
                                                   R"(,"state":")" + state + R"("})");
    };
    perch(par, "par", KivFixture::own_pid(), "listener", true);
    perch(par / "nested" / "par-w1", "par-w1", kGonePid, "working", false);
    KivFixture::write_file(data / "sessions" / "s.json", R"({"kiv_id":"par"})");
  }
};

// strace stopping kiv with SIGSTOP at the first of `syscalls`.
Fault stop_at_first(const std::string& syscalls) { return inject(syscalls + ":signal=SIGSTOP:when=1"); }

struct Call {
  std::vector<std::string> args;
  std::string input;  // standard input
};

// A holder is stopped by strace while it holds `lock`; a second call then
// waits for that lock.
struct LockCase {
  const char* name;
  Call holder;
  std::string stop_at;  // the system calls at whose first the holder stops
  fs::path Scene::*lock_dir;
  const char* lock;
  Call waiter;
  int waiter_status;  // the hook always exits 0: a failed hook would interrupt the host
  const char* waits_for;
};

const Call kDeliver{{"deliver", "bob", "eve"}, "y"};
const Call kHook{{"hook-subagent-start"}, R"({"session_id":"s","hook_event_name":"SubagentStart"})"};
const Call kDoctorFix{{"doctor", "--fix"}, ""};
const Call kPoll{{"poll", "bob", "--once"}, ""};

const LockCase kLockCases[] = {
    {"deliver stopped holding .sequence; another deliver", kDeliver, "fsync", &Scene::bob, ".sequence", kDeliver, 1,
     "another delivery to bob to finish"},
    {"doctor --fix stopped holding par's worker counter; the hook of par", kDoctorFix, "renameat,renameat2",
     &Scene::par, ".working-counter", kHook, 0, "another kiv to finish with the workers of par"},
    {"doctor --fix stopped holding par's worker counter; another doctor --fix", kDoctorFix, "renameat,renameat2",
     &Scene::par, ".working-counter", kDoctorFix, 1, "another kiv to finish with the workers of par"},
    {"a hook stopped holding par's worker counter; another hook", kHook, "fsync", &Scene::par, ".working-counter",
     kHook, 0, "another kiv to finish with the workers of par"},
    {"a poller stopped handing over (holding its turn); another poller", kPoll, "write", &Scene::bob, ".drain.lock",
     kPoll, 1, "another poller of bob to finish handing over"},
};

struct LockRun {
  bool holder_stopped = false;
  CallResult waiter;
  std::chrono::milliseconds took{};
  std::vector<std::string> inbox_before, inbox_after;  // bob's
  std::vector<std::string> workers_before, workers_after;  // par's nested/, before and after the waiter
};

LockRun run_lock_case(const LockCase& c) {
  Scene scene;
  KivFixture::write_file(scene.bob / "inbox" / kMessageA, "from:alice\nfor the first poller");
  LockRun run;
  StartedKiv holder({.args = c.holder.args,
                     .data = scene.data,
                     .input = c.holder.input,
                     .prefix = stop_at_first(c.stop_at).prefix,
                     .in = KivStream::file()});
  const fs::path lock = scene.*c.lock_dir / c.lock;
  for (int i = 0; i < 1000 && !run.holder_stopped; ++i) {
    std::this_thread::sleep_for(10ms);
    run.holder_stopped = locked(lock);
  }
  if (!run.holder_stopped) return run;
  std::this_thread::sleep_for(500ms);  // the stop lands after the call it was injected at
  run.workers_before = entries(scene.par / "nested");
  run.inbox_before = scene.inbox();
  const auto start = std::chrono::steady_clock::now();
  run.waiter = call_kiv({.args = c.waiter.args,
                         .data = scene.data,
                         .input = c.waiter.input,
                         .in = KivStream::file(),
                         .out = KivStream::file(),
                         .err = KivStream::file()},
                        kLockWaitBound + kBound);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  run.inbox_after = scene.inbox();
  run.workers_after = entries(scene.par / "nested");
  return run;
}

// Every case waits out the bound, so they run at once.
TEST(BoundedWaits, ASuspendedLockHolderIsWaitedForWithABoundAndNamed) {
  if (strace_missing()) GTEST_SKIP() << *strace_missing();
  std::vector<std::future<LockRun>> runs;
  for (const LockCase& c : kLockCases) runs.push_back(std::async(std::launch::async, run_lock_case, std::cref(c)));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const LockCase& c = kLockCases[i];
    SCOPED_TRACE(c.name);
    const LockRun run = runs[i].get();
    const std::string& said = run.waiter.err;
    if (!run.holder_stopped || !run.waiter.ended) {
      ADD_FAILURE() << (!run.holder_stopped ? "the holder never held the lock" : "the waiter waited past the bound")
                    << "; stderr: " << said;
      continue;
    }
    EXPECT_EQ(run.waiter.status, c.waiter_status) << said;
    EXPECT_GE(run.took, kLockWaitBound - 1s) << said;
    EXPECT_EQ(count(said, ": waiting for "), 1u) << said;
    EXPECT_TRUE(has(said, std::string("waiting for ") + c.waits_for + " (it holds ")) << said;
    EXPECT_TRUE(has(said, "gave up waiting for the lock ")) << said;
    EXPECT_EQ(count(said, std::string("/") + c.lock), 2u) << "the lock is named when waiting and on giving up: " << said;
    // Where the system tells who holds a lock (Linux), the wait names it.
    if (kToolUsesInotify) {
      EXPECT_TRUE(has(said, "; process ")) << said;
    }
    EXPECT_FALSE(has(said, "SENT:")) << said;
    EXPECT_FALSE(has(run.waiter.out, "WORKER:")) << run.waiter.out;
    EXPECT_EQ(run.inbox_after, run.inbox_before) << said;
    EXPECT_EQ(run.workers_after, run.workers_before) << "the waiter made or removed a worker: " << said;
  }
}

// A poller whose inotify watches were never made (strace has
// inotify_add_watch return a watch number without making the watch, as a
// file system that does not forward events leaves it) still finds a
// message renamed into its inbox, by looking again on its own within
// seconds. A deferred message does not wake it, also then.
TEST(BoundedWaits, APollerThatInotifyDoesNotTellStillFindsTheMessage) {
  if (strace_missing()) GTEST_SKIP() << *strace_missing();
  Home home;
  StartedKiv poller({.args = {"poll", "bob", "--once"},
                     .data = home.data,
                     .prefix = inject("inotify_add_watch:retval=1").prefix,
                     .in = KivStream::null()});
  std::this_thread::sleep_for(500ms);  // past its first look at the inbox
  const auto arrive = [&](std::string_view name, std::string_view body) {
    KivFixture::write_file(home.bob / "incoming" / name, "from:alice\n" + std::string(body));
    fs::rename(home.bob / "incoming" / name, home.bob / "inbox" / name);
  };
  arrive("00000000000000000002-0000000001-000000.d.msg", "deferred");
  // Two of the poller's looks, and the deferred message has woken nobody.
  EXPECT_FALSE(poller.finish(5s).has_value()) << "a deferred message woke the poller: " << poller.err();
  arrive(kMessageC, "normal");
  const auto status = poller.finish(kBound);
  const std::string said = poller.err();
  ASSERT_TRUE(status.has_value()) << "the poller never found the message; stderr: " << said;
  EXPECT_EQ(*status, 0) << said;
  const auto printed = parse_poll_output(poller.out());
  ASSERT_EQ(printed.size(), 2u) << said;
  EXPECT_EQ(printed[0].body, "deferred");
  EXPECT_EQ(printed[1].body, "normal");
}

}  // namespace
}  // namespace kiv::testing
