// Change notification that never comes (a perch on a file system written
// from elsewhere: inotify sees nothing): the poller still hands a message
// over, looking at its inbox on its own every 2 s. Here inotify_add_watch
// is made to succeed without setting a watch, so no event ever arrives.
// And a setup whose starter has gone leaves a perch with no holder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "hostile_scene.h"
#include "kiv_fixture.h"
#include "kiv_call.h"
#include "poll_output.h"
#include "strace_injection.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

TEST(LookAgain, AMessageNoEventAnnouncesIsHandedOverWithinAboutTwoSeconds) {
  if (!kToolUsesInotify) GTEST_SKIP() << "this kiv looks at its inbox every 50 ms, without inotify";
  if (strace_missing()) GTEST_SKIP() << *strace_missing();
  Home home;
  KivCall poll{{"poll", "bob", "--once"}, home.data};
  poll.prefix = inject("inotify_add_watch:retval=1").prefix;
  poll.in = KivStream::null();
  poll.out = KivStream::file();
  poll.err = KivStream::file();
  StartedKiv poller(poll);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(call_kiv({{"send", "bob", "alice"}, home.data, std::nullopt, std::nullopt, "unannounced"}, 20s).status, 0);
  const auto sent = std::chrono::steady_clock::now();
  // 2 s and what a loaded machine and strace add; a poller that looks far
  // less often (or only when told) misses it.
  const auto status = poller.finish(6s);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  ASSERT_TRUE(status.has_value()) << "no hand-over within 6 s of the message; " << poller.transcript();
  EXPECT_EQ(*status, 0) << poller.transcript();
  const auto printed = parse_poll_output(poller.out());
  ASSERT_EQ(printed.size(), 1u) << poller.transcript();
  EXPECT_EQ(printed[0].body, "unannounced");
  std::cout << "[          ] handed over " << waited.count() << " ms after it landed\n";
}

// The starter of `kiv setup` has exited before kiv looks at its parent, so
// kiv's parent is pid 1, which adopts every orphan: the record holds no
// holder (pid 0), and setup says so.
TEST(OrphanedSetup, RecordsNoHolderWhenItsStarterHasGone) {
  TempDir home;
  const std::filesystem::path data = home.path() / ".yrt";
  const std::filesystem::path seen_parent = home.path() / "ppid";
  // kiv's path and arguments follow as $2, $3, $4. The inner shell is
  // orphaned when the outer one exits at once; it notes its new parent and
  // becomes kiv, whose output still goes to the call's pipes.
  KivCall setup{{"setup", "y"}, data};
  setup.prefix = {"/bin/sh", "-c",
                  "sh -c 'sleep 0.3; awk \"{print \\$4}\" /proc/$$/stat > \"$1\"; exec \"$2\" \"$3\" \"$4\"' "
                  "inner \"$1\" \"$2\" \"$3\" \"$4\" & exit 0",
                  "outer", seen_parent.string()};
  const CallResult made = call_kiv(setup, 20s);
  ASSERT_TRUE(made.ended) << made.transcript;
  std::ifstream parent_in(seen_parent);
  std::string parent;
  parent_in >> parent;
  if (parent != "1") GTEST_SKIP() << "orphans here go to process " << parent << " (a subreaper), not to pid 1";
  std::ifstream record_in(data / "kivery" / "y" / "info.json");
  const std::string record{std::istreambuf_iterator<char>(record_in), {}};
  EXPECT_TRUE(has(record, "\"pid\":0")) << record;
  EXPECT_TRUE(has(made.err, "the process that started kiv has already exited; y is set up but not live")) << made.err;
}

}  // namespace
}  // namespace kiv::testing
