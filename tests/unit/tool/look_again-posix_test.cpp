// Change notification that never comes (a perch on a file system written
// from elsewhere: inotify sees nothing): the poller still hands a message
// over, looking at its inbox on its own every 2 s. Here inotify_add_watch
// is made to succeed without setting a watch, so no event ever arrives.
// And a setup whose starter has gone leaves a perch with no holder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "hostile_scene.h"
#include "kiv_fixture.h"
#include "kiv_process.h"
#include "poll_output.h"
#include "scratch_stream.h"
#include "traced_kiv.h"

namespace kiv::testing {
namespace {

using namespace std::chrono_literals;

TEST(LookAgain, AMessageNoEventAnnouncesIsHandedOverWithinAboutTwoSeconds) {
  if (!kToolUsesInotify) GTEST_SKIP() << "this kiv looks at its inbox every 50 ms, without inotify";
  if (strace_missing()) GTEST_SKIP() << *strace_missing();
  Home home;
  const UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const UniqueFd out = scratch_stream();
  const UniqueFd err = scratch_stream();
  TracedKiv poller(inject("inotify_add_watch:retval=1"), {"poll", "bob", "--once"}, home.data, in.get(), out.get(),
                   err.get());
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(run_kiv({"send", "bob", "alice"}, home.data, "unannounced").status, 0);
  const auto sent = std::chrono::steady_clock::now();
  // 2 s and what a loaded machine and strace add; a poller that looks far
  // less often (or only when told) misses it.
  const auto status = poller.finish(6s);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  const std::string said = stream_contents(err.get());
  ASSERT_TRUE(status.has_value()) << "no hand-over within 6 s of the message; stderr: " << said;
  EXPECT_EQ(*status, 0) << said;
  const auto printed = parse_poll_output(stream_contents(out.get()));
  ASSERT_EQ(printed.size(), 1u) << said;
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
  const std::filesystem::path said = home.path() / "err";
  // The inner shell is orphaned when the outer one exits at once; it notes
  // its new parent and becomes kiv.
  const std::string script =
      "sh -c 'sleep 0.3; ppid=$(awk \"{print \\$4}\" /proc/$$/stat); echo $ppid > \"$1\"; "
      "YRT_HOME=\"$4\" exec \"$2\" setup y 2> \"$3\"' inner \"$0\" \"$1\" \"$2\" \"$3\" & exit 0";
  std::vector<std::string> argv{"/bin/sh", "-c", script, seen_parent.string(), tool_path(), said.string(), data.string()};
  pid_t outer = 0;
  ASSERT_EQ(::posix_spawn(&outer, "/bin/sh", nullptr, nullptr, argv_pointers(argv).data(), environ), 0);
  int outer_status = 0;
  ASSERT_EQ(::waitpid(outer, &outer_status, 0), outer);
  const auto record = data / "kivery" / "y" / "info.json";
  for (int i = 0; i < 1000 && !std::filesystem::exists(data / "kivery" / "y" / "ready"); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // setup says its last line after the marker
  std::ifstream parent_in(seen_parent);
  std::string parent;
  parent_in >> parent;
  if (parent != "1") GTEST_SKIP() << "orphans here go to process " << parent << " (a subreaper), not to pid 1";
  ASSERT_TRUE(std::filesystem::exists(record));
  std::ifstream record_in(record);
  const std::string text{std::istreambuf_iterator<char>(record_in), {}};
  EXPECT_TRUE(has(text, "\"pid\":0")) << text;
  std::ifstream said_in(said);
  const std::string err{std::istreambuf_iterator<char>(said_in), {}};
  EXPECT_TRUE(has(err, "the process that started kiv has already exited; y is set up but not live")) << err;
}

}  // namespace
}  // namespace kiv::testing
