// Exhausted resources and odd standard streams, against the real kiv: each
// table row is one fault (a low `ulimit -n`, a system call made to fail
// with strace's fault injection, a non-blocking pipe, a poller stuck on a
// reader that does not read), and each check is the one thing that must
// hold whatever the fault: an error is an error (exit status not 0, said
// on standard error), never "stopped", "empty" or "sent"; no message is
// lost; nothing waits without a bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "hostile_scene.h"
#include "kiv_call.h"
#include "kiv_fixture.h"
#include "pipe_ends.h"
#include "poll_output.h"
#include "strace_injection.h"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A call of kiv under `fault`, its standard streams scratch files.
KivCall under(const Fault& fault, std::vector<std::string> args, const fs::path& data, std::string input = {}) {
  return {.args = std::move(args),
          .data = data,
          .input = std::move(input),
          .prefix = fault.prefix,
          .in = KivStream::file(),
          .out = KivStream::file(),
          .err = KivStream::file()};
}

CallResult run_faulted(const Fault& fault, std::vector<std::string> args, const fs::path& data,
                       std::string input = {}) {
  return call_kiv(under(fault, std::move(args), data, std::move(input)), kBound);
}

// A call run as it is, to its end.
CallResult run_kiv(std::vector<std::string> args, const fs::path& data, std::string input = {}) {
  return call_kiv({.args = std::move(args), .data = data, .input = std::move(input)}, kBound);
}

std::vector<Fault> sweep(const std::string& syscall, const std::string& error, int calls) {
  std::vector<Fault> faults;
  for (int when = 1; when <= calls; ++when)
    faults.push_back(inject(syscall + ":error=" + error + ":when=" + std::to_string(when)));
  return faults;
}

template <typename Check>
void for_each_fault(const std::vector<Fault>& faults, Check check) {
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    if (fault.needs_strace && strace_missing()) {
      std::cout << "[ SKIPPED  ] " << fault.name << ": " << *strace_missing() << "\n";
      return;
    }
    check(fault);
  }
}

std::vector<Fault> poll_faults() {
  std::vector<Fault> faults;
  for (int limit = 4; limit <= 14; ++limit) faults.push_back(open_files_limit(limit));
  for (auto& more : {sweep("openat", "EMFILE", 30), sweep("newfstatat", "EIO", 30), sweep("getdents64", "EIO", 4),
                     sweep("read", "EIO", 12)})
    faults.insert(faults.end(), more.begin(), more.end());
  return faults;
}

// `poll --once` with one message pending: it hands the message over, or it
// fails saying why and leaves the message; it never reports the perch
// stopped and never waits for ever.
TEST(ResourceFaults, PollOnceNeverTakesAnErrorForStoppedOrEmpty) {
  int failed_runs = 0;
  for_each_fault(poll_faults(), [&](const Fault& fault) {
    Home home;
    KivFixture::write_file(home.bob / "inbox" / kMessageA, "from:alice\nkeep me");
    const CallResult run = run_faulted(fault, {"poll", "bob", "--once"}, home.data);
    ASSERT_TRUE(run.ended) << "did not end within the bound; stderr: " << run.err;
    EXPECT_FALSE(has(run.err, "STOPPED")) << run.err;
    const auto printed = parse_poll_output(run.out);
    const bool handed_over = printed.size() == 1 && printed[0].body == "keep me";
    if (run.status == 0) {
      EXPECT_TRUE(handed_over) << run.out << run.err;
      EXPECT_TRUE(home.inbox().empty());
    } else {
      ++failed_runs;
      EXPECT_FALSE(run.err.empty());
      // Printed and then not removed is allowed (the next poller prints it
      // again); gone without being printed is not.
      if (!handed_over) {
        EXPECT_EQ(home.inbox(), std::vector<std::string>{std::string(kMessageA)}) << run.err;
      }
    }
  });
  if (!strace_missing()) {
    EXPECT_GT(failed_runs, 0) << "no fault reached kiv";
  }
}

std::vector<Fault> deliver_faults() {
  std::vector<Fault> faults;
  for (int limit = 4; limit <= 12; ++limit) faults.push_back(open_files_limit(limit));
  for (auto& more : {sweep("openat", "EMFILE", 30), sweep("mkdirat", "EIO", 4), sweep("renameat", "EIO", 1),
                     sweep("renameat2", "EIO", 1), sweep("fsync", "EIO", 2), sweep("newfstatat", "EIO", 30)})
    faults.insert(faults.end(), more.begin(), more.end());
  return faults;
}

// `deliver`'s exit status says whether the message is in the inbox: 0 and
// SENT when it landed (also when noting the sender failed after that), 1
// and nothing left behind when it did not. A retry after a 1 never makes a
// duplicate.
TEST(ResourceFaults, DeliverExitStatusSaysWhetherTheMessageLanded) {
  bool noted_failure_seen = false;
  for_each_fault(deliver_faults(), [&](const Fault& fault) {
    Home home;
    const CallResult run = run_faulted(fault, {"deliver", "bob", "alice"}, home.data, "the body");
    ASSERT_TRUE(run.ended) << "did not end within the bound; stderr: " << run.err;
    const auto inbox = home.inbox();
    EXPECT_TRUE(entries(home.bob / "incoming").empty()) << run.err;
    if (run.status == 0) {
      EXPECT_TRUE(has(run.err, "SENT:bob")) << run.err;
      ASSERT_EQ(inbox.size(), 1u) << run.err;
      EXPECT_EQ(read_file(home.bob / "inbox" / inbox[0]), "from:alice\nthe body");
      if (has(run.err, "could not be noted")) noted_failure_seen = true;
    } else {
      EXPECT_FALSE(has(run.err, "SENT:")) << run.err;
      EXPECT_TRUE(inbox.empty()) << "exit " << run.status << " with the message delivered: " << run.err;
      EXPECT_TRUE(entries(home.bob / "senders").empty()) << run.err;
    }
  });
  if (!strace_missing()) {
    EXPECT_TRUE(noted_failure_seen) << "no fault hit the sender's note after landing";
  }
}

// When the system will not give inotify, the poller looks at its inbox
// again instead, and says so once; a message sent after it started still
// wakes it.
TEST(ResourceFaults, WithoutInotifyThePollerLooksAgain) {
  const std::vector<Fault> faults{inject("inotify_init1:error=EMFILE"), inject("inotify_add_watch:error=ENOSPC:when=1"),
                                  inject("inotify_add_watch:error=ENOSPC:when=2")};
  for_each_fault(faults, [&](const Fault& fault) {
    Home home;
    KivCall poll = under(fault, {"poll", "bob", "--once"}, home.data);
    poll.in = KivStream::null();
    StartedKiv poller(poll);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(run_kiv({"send", "bob", "alice"}, home.data, "wake up").status, 0);
    const auto status = poller.finish(kBound);
    const std::string said = poller.err();
    ASSERT_TRUE(status.has_value()) << "the poller never saw the message; stderr: " << said;
    EXPECT_EQ(*status, 0) << said;
    const auto printed = parse_poll_output(poller.out());
    ASSERT_EQ(printed.size(), 1u) << said;
    EXPECT_EQ(printed[0].body, "wake up");
    if (kToolUsesInotify) {
      EXPECT_TRUE(has(said, "kiv poll bob: inotify is not available (")) << said;
      EXPECT_TRUE(has(said, "; looking at the inbox every 50 ms instead\n")) << said;
      EXPECT_EQ(said.find("not available"), said.rfind("not available")) << "said more than once: " << said;
    }
  });
}

// A poller stuck writing to a reader that does not read holds the turn.
// A second poller of the perch says once what it waits for, and a stop
// ends its wait; the message stays in the inbox throughout.
TEST(ResourceFaults, ASecondPollerSaysWhatItWaitsForAndAStopEndsTheWait) {
  Home home;
  const std::string big(300 * 1024, 'x');
  KivFixture::write_file(home.bob / "inbox" / kMessageA, "from:alice\n" + big);
  Pipe stuck;  // never read
  StartedKiv first({.args = {"poll", "bob", "--once"},
                    .data = home.data,
                    .in = KivStream::null(),
                    .out = KivStream::descriptor(stuck.write_end.get())});
  for (int i = 0; i < 500 && !fs::exists(home.bob / ".drain.lock"); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);

  Pipe second_out;
  StartedKiv second({.args = {"poll", "bob", "--once"},
                     .data = home.data,
                     .in = KivStream::null(),
                     .out = KivStream::descriptor(second_out.write_end.get())});
  std::string said;
  for (int i = 0; i < 300 && !has(said, "waiting for another poller"); ++i) {
    std::this_thread::sleep_for(10ms);
    said = second.err();
  }
  EXPECT_TRUE(has(said, "kiv poll bob: waiting for another poller of bob to finish handing over (it holds ")) << said;
  ASSERT_EQ(run_kiv({"stop", "bob"}, home.data).status, 0);
  const auto status = second.finish(kBound);
  said = second.err();
  ASSERT_TRUE(status.has_value()) << "the second poller still waits after stop: " << said;
  EXPECT_EQ(*status, 0) << said;
  EXPECT_TRUE(has(said, "STOPPED:bob")) << said;
  EXPECT_EQ(said.find("waiting for"), said.rfind("waiting for")) << "said more than once: " << said;
  EXPECT_EQ(home.inbox(), std::vector<std::string>{std::string(kMessageA)});
}

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Standard input or output left non-blocking by the parent: kiv waits for
// the descriptor instead of failing on EAGAIN or cutting a message short.

TEST(ResourceFaults, NonBlockingStandardInputIsWaitedOn) {
  // A deliver that gave up early has closed its end: the writes below then
  // fail instead of ending this test program.
  ::signal(SIGPIPE, SIG_IGN);
  Home home;
  Pipe body;
  set_non_blocking(body.read_end.get());
  StartedKiv deliver({.args = {"deliver", "bob", "alice"}, .data = home.data, .in = KivStream::descriptor(body.read_end.get())});
  body.read_end = UniqueFd();
  std::this_thread::sleep_for(300ms);  // the writer is slow: nothing to read yet
  EXPECT_TRUE(write_all(body.write_end.get(), "late "));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(write_all(body.write_end.get(), "body"));
  body.write_end = UniqueFd();
  const auto status = deliver.finish(kBound);
  const std::string said = deliver.err();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << said;
  ASSERT_EQ(home.inbox().size(), 1u) << said;
  EXPECT_EQ(read_file(home.bob / "inbox" / home.inbox()[0]), "from:alice\nlate body");
}

TEST(ResourceFaults, NonBlockingStandardOutputIsWaitedOn) {
  Home home;
  const std::string big(300 * 1024, 'y');  // far more than a pipe holds
  KivFixture::write_file(home.bob / "inbox" / kMessageA, "from:alice\n" + big);
  Pipe out;
  set_non_blocking(out.write_end.get());
  StartedKiv poller({.args = {"poll", "bob", "--once"},
                     .data = home.data,
                     .in = KivStream::null(),
                     .out = KivStream::descriptor(out.write_end.get())});
  out.write_end = UniqueFd();
  std::this_thread::sleep_for(300ms);  // the reader is late
  const std::string printed = read_until_eof(out.read_end.get(), kBound);
  const auto status = poller.finish(kBound);
  const std::string said = poller.err();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << said;
  const auto messages = parse_poll_output(printed);
  ASSERT_EQ(messages.size(), 1u) << printed.size() << " bytes; " << said;
  EXPECT_EQ(messages[0].body, big);
  EXPECT_TRUE(home.inbox().empty());
}

}  // namespace
}  // namespace kiv::testing
