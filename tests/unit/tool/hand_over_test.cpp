// The poller's hand-over: order, deferred messages, and removal only after
// the text has been written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>

#include "fd_io.h"
#include "message_spool.h"
#include "perch_under_test.h"
#include "poll_output.h"
#include "poller.h"
#include "temp_dir.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Each test puts files into the inbox of a scratch perch, runs hand_over_pending and compares what
// was written with what is still there. The output descriptor decides the outcome: a memory file
// is read back and parsed, while one that refuses writes must make the call throw with the inbox
// intact.
class HandOver : public ::testing::Test {
 protected:
  HandOver() { fs::create_directories(perch.dir / kInboxDir); }

  std::string hand_over_to_memory() {
    const UniqueFd out(::memfd_create("out", MFD_CLOEXEC));
    // The context keeps just the number, and `out` closes on return, so a later hand-over has to
    // set a descriptor of its own.
    context.out_fd = out.get();
    hand_over_pending(context, testing::opened(perch));
    ::lseek(out.get(), 0, SEEK_SET);
    return read_all(out.get());
  }

  // Declared before `perch`, whose paths are built from it.
  testing::TempDir dir;
  PerchPaths perch{"p", dir.path() / "p", dir.path()};
  ToolContext context;
};

TEST_F(HandOver, PrintsEverythingInArrivalOrderDeferredIncluded) {
  testing::spool_to(perch, "a", "1", false);
  testing::spool_to(perch, "b", "2", true);
  testing::spool_to(perch, "a", "3", false);
  const auto messages = parse_poll_output(hand_over_to_memory());
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].body, "1");
  EXPECT_EQ(messages[1].body, "2");
  EXPECT_TRUE(messages[1].deferred);
  EXPECT_EQ(messages[2].body, "3");
  EXPECT_TRUE(testing::pending_messages(perch).empty());
}

TEST_F(HandOver, AFailedWriteRemovesNothing) {
  testing::spool_to(perch, "a", "kept", false);
  testing::spool_to(perch, "a", "kept too", false);
  // A descriptor opened for reading refuses write() with EBADF, whatever file is behind it.
  const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  context.out_fd = read_only.get();
  EXPECT_THROW(hand_over_pending(context, testing::opened(perch)), std::system_error);
  EXPECT_EQ(testing::pending_messages(perch).size(), 2u);
}

TEST_F(HandOver, ForeignFilesInTheInboxAreHandedOverNotDropped) {
  // The name has the form of a message but the text has no from: line, so the sender becomes
  // "unknown" and the whole text the body.
  std::ofstream(perch.dir / kInboxDir / "00000000000000000001-0000000001-000000.n.msg") << "no header";
  std::ofstream(perch.dir / kInboxDir / "notes.txt") << "not a message";
  const auto messages = parse_poll_output(hand_over_to_memory());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].sender, "unknown");
  EXPECT_EQ(messages[0].body, "no header");
  EXPECT_TRUE(fs::exists(perch.dir / kInboxDir / "notes.txt"));
}

}  // namespace
}  // namespace kiv
