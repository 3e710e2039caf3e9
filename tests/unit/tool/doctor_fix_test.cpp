// doctor --fix against the real kiv: a table of data directories, one per
// way a removal could destroy what is live or pending, each showing the one
// fault; then races with deliveries, and SIGKILL at every step that changes
// the disk. Faults are injected with strace (a failed listing, a kill on a
// syscall) and a poller is hidden in another pid namespace with unshare;
// where the machine cannot do that, the case is skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <utility>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "strace_injection.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A kiv call (under `prefix`, when given) of doctor's tests: standard input
// and output the null device, standard error kept.
KivCall doctor_call(const fs::path& data, std::vector<std::string> args, std::vector<std::string> prefix = {}) {
  return {.args = std::move(args),
          .data = data,
          .prefix = std::move(prefix),
          .in = KivStream::null(),
          .out = KivStream::null(),
          .err = KivStream::file()};
}

CallResult run(const fs::path& data, const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
  return call_kiv(doctor_call(data, args, prefix), kBound);
}

// A delivery from par to par-w1 (kiv refuses an empty body).
KivCall delivery(const fs::path& data) {
  KivCall call = doctor_call(data, {"deliver", "par-w1", "par"});
  call.input = "hello\n";
  call.in = KivStream::file();
  return call;
}

// Whether kiv runs under `prefix` here (strace, unshare): not when the
// program is missing either.
bool machine_can(const std::vector<std::string>& prefix) {
  const KivFixture scratch;
  try {
    return run(scratch.data(), {"list"}, prefix).status == 0;
  } catch (const std::system_error&) {
    return false;
  }
}

// Every message file under `dir`, by its path relative to it.
std::vector<std::string> messages_under(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    if (it->path().extension() == ".msg") found.push_back(it->path().lexically_relative(dir).generic_string());
  std::sort(found.begin(), found.end());
  return found;
}

// par, live, with its worker par-w1: stopped, its holder gone.
struct DoctorScene {
  KivFixture kiv;
  fs::path par = kiv.write_perch("par", "par", KivFixture::own_pid());
  fs::path worker = kiv.write_perch("par/nested/par-w1", "par-w1", kGonePid, "working", /*ready=*/false);
  fs::path trash() const { return kiv.data() / ".trash"; }
};

bool poller_holds_lock(const fs::path& perch_dir) {
  const UniqueFd fd(::open((perch_dir / ".poller.lock").c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

struct DoctorCase {
  const char* fault;
  // Empty when the machine can make the fixture, else why not.
  std::function<std::string(DoctorScene&)> prepare;
  std::vector<std::string> prefix;  // strace or unshare before kiv
  std::function<void(DoctorScene&, const CallResult&)> check;
};

const DoctorCase kDoctorCases[] = {
    {"a nested worker of a stopped worker holds a pending message: neither goes",
     [](DoctorScene& s) {
       const fs::path nested = s.kiv.write_perch("par/nested/par-w1/nested/par-w1-w1", "par-w1-w1", kGonePid,
                                                 "working", false);
       KivFixture::write_file(nested / "inbox" / kMessageA, "from:par\nhi");
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1) << r.err;
       EXPECT_FALSE(has(r.err, "REMOVED:")) << r.err;
       EXPECT_TRUE(has(r.err, "has a nested worker par-w1-w1 that holds 1 pending message(s), so it is kept")) << r.err;
       EXPECT_EQ(messages_under(s.par), std::vector<std::string>{"nested/par-w1/nested/par-w1-w1/inbox/" +
                                                                 std::string(kMessageA)});
     }},
    {"a nested worker of a stopped worker is live by its pid: the stopped worker stays",
     [](DoctorScene& s) {
       s.kiv.write_perch("par/nested/par-w1/nested/par-w1-w1", "par-w1-w1", KivFixture::own_pid(), "working");
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1) << r.err;
       EXPECT_TRUE(has(r.err, "has a nested worker par-w1-w1 that is live, so it is kept")) << r.err;
       EXPECT_TRUE(fs::exists(s.worker / "nested" / "par-w1-w1" / "info.json"));
     }},
    {"a worker whose record is gone: removed, and a full fix exits 0",
     [](DoctorScene& s) {
       fs::remove(s.worker / "info.json");
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(has(r.err, "REMOVED:par-w1\n")) << r.err;
       EXPECT_TRUE(has(r.err, "no problems remain")) << r.err;
       EXPECT_FALSE(fs::exists(s.worker));
       EXPECT_TRUE(entries(s.trash()).empty());
     }},
    {"a removal cut short after the move, the worker holding a message: put back in place",
     [](DoctorScene& s) {
       fs::create_directories(s.trash());
       fs::rename(s.worker, s.trash() / "par-w1.99999.0");
       KivFixture::write_file(s.trash() / "par-w1.99999.0" / "inbox" / kMessageA, "from:par\nhi");
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_TRUE(has(r.err, "put par-w1 back in place: holds 1 pending message(s)")) << r.err;
       EXPECT_EQ(messages_under(s.par), std::vector<std::string>{"nested/par-w1/inbox/" + std::string(kMessageA)});
       EXPECT_TRUE(entries(s.trash()).empty());
     }},
    {"a removal cut short halfway through the removal: finished",
     [](DoctorScene& s) {
       fs::create_directories(s.trash());
       fs::rename(s.worker, s.trash() / "par-w1.99999.0");
       fs::remove(s.trash() / "par-w1.99999.0" / "info.json");
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(has(r.err, "REMOVED:par-w1\n")) << r.err;
       EXPECT_TRUE(entries(s.trash()).empty());
       EXPECT_FALSE(fs::exists(s.worker));
     }},
    {"a torn worker counter: reported, and --fix sets it to the highest worker in use",
     [](DoctorScene& s) {
       KivFixture::write_file(s.par / ".working-counter", "12\x01garbage");
       s.kiv.write_perch("par/nested/par-w7", "par-w7", KivFixture::own_pid(), "working");
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 0) << r.err;
       EXPECT_TRUE(has(r.err, "REPAIRED:" + (s.par / ".working-counter").string())) << r.err;
       EXPECT_EQ(read_file(s.par / ".working-counter"), "7");
     }},
    {"a message over the size cap: reported, never removed",
     [](DoctorScene& s) {
       std::ofstream(s.par / "inbox" / kMessageA, std::ios::binary).seekp(65 * 1024 * 1024) << 'x';
       return std::string();
     },
     {},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_EQ(r.status, 1) << r.err;
       EXPECT_TRUE(has(r.err, "messages kiv poll cannot hand over: " + (s.par / "inbox").string())) << r.err;
       EXPECT_TRUE(fs::exists(s.par / "inbox" / kMessageA));
     }},
    {"a poller in another pid namespace: its perch is live there too",
     [](DoctorScene& s) {
       if (!machine_can({"unshare", "-pf", "--mount-proc"}))
         return std::string("unshare -pf --mount-proc does not run here (it needs root or user namespaces)");
       // Held by this test, which the new pid namespace does not show, and
       // polled from here.
       s.kiv.write_perch("par/nested/par-w1", "par-w1", KivFixture::own_pid(), "working");
       return std::string();
     },
     {"unshare", "-pf", "--mount-proc"},
     [](DoctorScene& s, const CallResult& r) {
       EXPECT_FALSE(has(r.err, "REMOVED:par-w1")) << r.err;
       EXPECT_TRUE(fs::exists(s.worker / "info.json"));
     }},
};

TEST(DoctorFix, RemovesNothingLiveOrPending) {
  for (const DoctorCase& c : kDoctorCases) {
    SCOPED_TRACE(c.fault);
    DoctorScene scene;
    if (const std::string why_not = c.prepare(scene); !why_not.empty()) {
      std::cout << "[ SKIPPED  ] " << c.fault << ": " << why_not << "\n";
      continue;
    }
    // The namespace case polls the worker from outside it for the whole call.
    std::optional<StartedKiv> poller;
    if (!c.prefix.empty() && c.prefix.front() == "unshare") {
      poller.emplace(doctor_call(scene.kiv.data(), {"poll", "par-w1"}));
      for (int i = 0; i < 1000 && !poller_holds_lock(scene.worker); ++i) std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(poller_holds_lock(scene.worker)) << "the poller never took its lock";
    }
    const CallResult ran = run(scene.kiv.data(), {"doctor", "--fix"}, c.prefix);
    ASSERT_TRUE(ran.ended) << "did not end within " << kBound.count() << " s";
    c.check(scene, ran);
    if (poller) {
      EXPECT_TRUE(poller->running()) << "the poller ended";
      EXPECT_EQ(call_kiv(delivery(scene.kiv.data()), kBound).status, 0)
          << "the perch is still there";
    }
  }
}

// A listing that fails anywhere (EIO from getdents64, EMFILE from openat,
// at each call in turn) is never read as an empty inbox: the stopped
// worker's message survives every run.
TEST(DoctorFix, AFailedListingKeepsTheWorker) {
  if (!machine_can(strace_injecting("getdents64:error=EIO:when=1000"))) GTEST_SKIP() << "strace cannot trace here";
  for (const std::string injection : {"getdents64:error=EIO", "openat:error=EMFILE"}) {
    for (int call = 1; call <= 40; ++call) {
      SCOPED_TRACE(injection + ":when=" + std::to_string(call));
      DoctorScene scene;
      KivFixture::write_file(scene.worker / "inbox" / kMessageA, "from:par\nkeep me");
      const CallResult ran =
          run(scene.kiv.data(), {"doctor", "--fix"}, strace_injecting(injection + ":when=" + std::to_string(call)));
      ASSERT_TRUE(ran.ended);
      EXPECT_NE(ran.status, 0) << ran.err;
      EXPECT_EQ(messages_under(scene.kiv.data()), std::vector<std::string>{"kivery/par/nested/par-w1/inbox/" +
                                                                            std::string(kMessageA)})
          << ran.err;
    }
  }
}

// The bodies of the messages in `inbox`, in the order of their names.
std::vector<std::string> bodies_in(const fs::path& inbox) {
  std::vector<std::string> bodies;
  for (const std::string& name : entries(inbox)) bodies.push_back(read_file(inbox / name).value_or("?"));
  return bodies;
}

struct KillCase {
  const char* removal;
  std::function<void(DoctorScene&)> prepare;
  std::function<void(const DoctorScene&)> check;  // after the next run, beyond what every case checks
};

const KillCase kKillCases[] = {
    {"a stopped worker with a stopped nested worker",
     [](DoctorScene& s) {
       s.kiv.write_perch("par/nested/par-w1/nested/par-w1-w1", "par-w1-w1", kGonePid, "working", false);
     },
     nullptr},
    {"a worker whose holder is gone, its ready marker still there",
     [](DoctorScene& s) { s.kiv.write_perch("par/nested/par-w1", "par-w1", kGonePid, "working", true); }, nullptr},
    {"a cut-short removal whose id has a flat perch again: its messages move there, in order",
     [](DoctorScene& s) {
       const fs::path flat = s.kiv.write_perch("par-w1", "par-w1", KivFixture::own_pid());
       KivFixture::write_file(flat / "inbox" / kMessageC, "from:par\nalready there");
       fs::create_directories(s.trash());
       fs::rename(s.worker, s.trash() / "par-w1.99999.0");
       KivFixture::write_file(s.trash() / "par-w1.99999.0" / "inbox" / kMessageA, "from:par\nfirst");
       KivFixture::write_file(s.trash() / "par-w1.99999.0" / "inbox" / kMessageB, "from:par\nsecond");
       KivFixture::write_file(s.trash() / "par-w1.99999.0" / "senders" / "eve", "");
     },
     [](const DoctorScene& s) {
       const fs::path flat = s.kiv.kivery() / "par-w1";
       EXPECT_EQ(bodies_in(flat / "inbox"),
                 (std::vector<std::string>{"from:par\nalready there", "from:par\nfirst", "from:par\nsecond"}));
       EXPECT_TRUE(fs::exists(flat / "senders" / "eve"));
     }},
};

// SIGKILL at each rename and unlink of a removal; the next run finishes it
// (or puts it back whole) and exits 0, leaving nothing in .trash and the
// id in one place.
TEST(DoctorFix, ARunKilledAtAnyStepIsFinishedByTheNext) {
  if (!machine_can(strace_injecting("unlinkat:error=EIO:when=1000"))) GTEST_SKIP() << "strace cannot trace here";
  for (const KillCase& c : kKillCases) {
    for (int step = 1;; ++step) {
      SCOPED_TRACE(std::string(c.removal) + ", killed at disk-changing call " + std::to_string(step));
      ASSERT_LT(step, 60) << "the removal never ended";
      DoctorScene scene;
      c.prepare(scene);
      const CallResult killed = run(scene.kiv.data(), {"doctor", "--fix"},
                             strace_injecting("renameat,renameat2,unlinkat:signal=SIGKILL:when=" + std::to_string(step)));
      ASSERT_TRUE(killed.ended);
      const CallResult next = run(scene.kiv.data(), {"doctor", "--fix"});
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_FALSE(fs::exists(scene.worker));
      EXPECT_TRUE(entries(scene.trash()).empty());
      EXPECT_TRUE(fs::exists(scene.par / "info.json"));
      if (c.check) c.check(scene);
      if (step == 1) {
        ASSERT_NE(killed.status, 0) << "the first disk-changing call killed nothing:\n" << killed.err;
      }
      if (killed.status == 0) {  // the step was past the last one: nothing was killed
        std::cout << "[   INFO   ] " << c.removal << ": killed at each of " << step - 1 << " disk-changing calls\n";
        break;
      }
    }
  }
}

// A worker that a removal holds in .trash (doctor killed just after the
// move, a message reported SENT inside): set-up makes no second place for
// its id, the hook passes its number over, and once doctor --fix puts it
// back the next poller gets the message.
TEST(DoctorFix, SetUpMakesNoSecondPlaceForATrashedWorker) {
  DoctorScene scene;
  KivFixture::write_file(scene.par / ".working-counter", "0");
  fs::create_directories(scene.trash());
  fs::rename(scene.worker, scene.trash() / "par-w1.99999.0");
  KivFixture::write_file(scene.trash() / "par-w1.99999.0" / "inbox" / kMessageA, "from:par\nsent before the kill");
  const auto call = [&](const std::vector<std::string>& args, const std::optional<std::string>& parent = {}) {
    return call_kiv({args, scene.kiv.data(), parent, std::nullopt,
                     "{\"session_id\":\"s\",\"hook_event_name\":\"SubagentStart\"}"},
                    kBound);
  };
  for (const std::vector<std::string>& set_up : {std::vector<std::string>{"poll", "par-w1", "--setup", "--once"},
                                                 std::vector<std::string>{"setup", "par-w1"}}) {
    SCOPED_TRACE(set_up.front());
    const CallResult refused = call(set_up);
    ASSERT_TRUE(refused.ended);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_TRUE(has(refused.err, "par-w1.99999.0")) << refused.err;
    EXPECT_FALSE(fs::exists(scene.kiv.kivery() / "par-w1"));
    EXPECT_FALSE(fs::exists(scene.worker));
  }
  EXPECT_TRUE(has(call({"hook-subagent-start"}, "par").err, "WORKER:par-w2"));

  const CallResult fix = run(scene.kiv.data(), {"doctor", "--fix"});
  EXPECT_TRUE(has(fix.err, "put par-w1 back in place")) << fix.err;
  const CallResult next_poller = call({"poll", "par-w1", "--once"});
  EXPECT_EQ(next_poller.status, 0) << next_poller.err;
  EXPECT_TRUE(has(next_poller.out, "sent before the kill")) << next_poller.out;
}

// Runs `calls` at once, one thread each; a call that cannot be made is a
// failure here.
std::vector<CallResult> calls_at_once(const std::vector<KivCall>& calls) {
  CallsAtOnce ran = call_kiv_at_once(calls, 60s);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(ran.errors[i], "") << "call " << i << " could not be made";
  return std::move(ran.results);
}

// Another run's work in progress is no problem: two doctor --fix over a
// dozen orphans both end with nothing left, and a doctor beside 25 hooks of
// one live parent never sees a worker half made.
TEST(DoctorFix, AnotherRunsWorkInProgressIsNoProblem) {
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("two doctor --fix, round " + std::to_string(round));
    DoctorScene scene;
    for (int n = 2; n <= 12; ++n)
      scene.kiv.write_perch("par/nested/par-w" + std::to_string(n), "par-w" + std::to_string(n), kGonePid, "working",
                            false);
    const KivCall fix{{"doctor", "--fix"}, scene.kiv.data(), std::nullopt, std::nullopt, ""};
    for (const CallResult& ran : calls_at_once({fix, fix})) {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_TRUE(has(ran.err, "no problems remain")) << ran.err;
    }
    EXPECT_TRUE(entries(scene.par / "nested").empty());
    EXPECT_TRUE(entries(scene.trash()).empty());
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("doctor beside 25 hooks, round " + std::to_string(round));
    KivFixture kiv;
    kiv.write_perch("par", "par", KivFixture::own_pid());
    std::vector<KivCall> calls(25, KivCall{{"hook-subagent-start"}, kiv.data(), "par", std::nullopt,
                                           "{\"session_id\":\"s\",\"hook_event_name\":\"SubagentStart\"}"});
    for (int i = 0; i < 4; ++i) calls.push_back({{"doctor"}, kiv.data(), std::nullopt, std::nullopt, ""});
    const std::vector<CallResult> results = calls_at_once(calls);
    for (std::size_t i = 25; i < results.size(); ++i) {
      EXPECT_EQ(results[i].status, 0) << results[i].err;
      EXPECT_TRUE(has(results[i].err, "no problems found")) << results[i].err;
    }
    EXPECT_EQ(entries(kiv.kivery() / "par" / "nested").size(), 25u);
  }
}

// Deliveries racing doctor --fix on a stopped, empty worker: every message
// reported SENT is still there afterwards, in the worker's inbox, and a
// delivery that is not reported SENT left nothing. doctor is held for a
// while just before and just after its move (strace delays); deliveries
// start in one window or the other.
TEST(DoctorFix, NoMessageReportedSentIsRemoved) {
  const auto slow = strace_injecting("renameat,renameat2:delay_enter=300000:delay_exit=300000");
  if (!machine_can(slow)) GTEST_SKIP() << "strace cannot trace here";
  constexpr int kRounds = 6;
  constexpr int kSenders = 3;
  const auto wait_for = [](const std::function<bool()>& ready) {
    for (int i = 0; i < 2000 && !ready(); ++i) std::this_thread::sleep_for(1ms);
    return ready();
  };
  for (const bool after_move : {false, true}) {
    int sent_total = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE((after_move ? "after the move, round " : "before the move, round ") + std::to_string(round));
      DoctorScene scene;
      StartedKiv doctor(doctor_call(scene.kiv.data(), {"doctor", "--fix"}, slow));
      // .trash is made just before the move; an entry in it is the move done.
      ASSERT_TRUE(wait_for([&] { return fs::exists(scene.trash()) && (!after_move || !entries(scene.trash()).empty()); }));
      std::vector<std::unique_ptr<StartedKiv>> senders;
      for (int i = 0; i < kSenders; ++i) senders.push_back(std::make_unique<StartedKiv>(delivery(scene.kiv.data())));
      int sent = 0;
      for (auto& sender : senders) {
        const std::optional<int> status = sender->finish(kBound);
        ASSERT_TRUE(status.has_value());
        const bool reported = has(sender->err(), "SENT:par-w1");
        sent += reported ? 1 : 0;
        EXPECT_EQ(*status == 0, reported) << sender->err();
      }
      ASSERT_TRUE(doctor.finish(kBound).has_value());
      EXPECT_EQ(messages_under(scene.kiv.data()).size(), static_cast<std::size_t>(sent));
      EXPECT_EQ(entries(scene.worker / "inbox").size(), static_cast<std::size_t>(sent));
      sent_total += sent;
    }
    std::cout << "[   INFO   ] " << (after_move ? "after" : "before") << " the move: " << sent_total << " of "
              << kRounds * kSenders << " deliveries reported SENT, and every one of them is in the inbox\n";
  }
}

}  // namespace
}  // namespace kiv::testing
