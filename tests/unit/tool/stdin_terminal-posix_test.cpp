// A message typed at a terminal: kiv says on standard error that it reads
// standard input, and how to end it, before it waits; a line and Ctrl-D
// then make the message. A call refused before the read says nothing of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "kiv_fixture.h"
#include "poll_output.h"

namespace kiv::testing {
namespace {

// A pseudo-terminal whose other end has already "typed" `typed`.
struct TypedTerminal {
  UniqueFd controller;
  UniqueFd terminal;
};

std::optional<TypedTerminal> terminal_with(std::string_view typed) {
  UniqueFd controller(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!controller || ::grantpt(controller.get()) != 0 || ::unlockpt(controller.get()) != 0) return std::nullopt;
  const char* name = ::ptsname(controller.get());
  if (name == nullptr) return std::nullopt;
  UniqueFd terminal(::open(name, O_RDWR | O_NOCTTY));
  if (!terminal || !write_all(controller.get(), typed)) return std::nullopt;
  return TypedTerminal{std::move(controller), std::move(terminal)};
}

constexpr std::string_view kCtrlD = "\x04";

TEST(StdinTerminal, EachSenderSaysItReadsTheTerminalBeforeWaiting) {
  KivFixture kiv;
  kiv.write_perch("bob", "bob", KivFixture::own_pid());
  kiv.write_perch("alice", "alice", KivFixture::own_pid());
  kiv.write_perch("alice-psyche", "alice-psyche", KivFixture::own_pid());
  const std::vector<std::vector<std::string>> calls = {
      {"deliver", "bob", "alice"}, {"send", "alice", "bob"}, {"reply", "alice", "bob"}, {"live", "commune", "alice"}};
  for (const auto& call : calls) {
    const auto typed = terminal_with("typed at a terminal\n" + std::string(kCtrlD));
    if (!typed) GTEST_SKIP() << "no pseudo-terminal on this system";
    const CommandResult result = kiv.run_reading(call, typed->terminal.get());
    const std::string notice = "kiv " + call[0] + (call[0] == "live" ? " commune" : "") +
                               ": reading the message from standard input; end it with Ctrl-D";
    EXPECT_EQ(result.status, 0) << call[0] << ": " << result.err;
    EXPECT_TRUE(result.err.starts_with(notice)) << result.err;
  }
  const auto delivered = parse_poll_output(kiv.run({"poll", "bob", "--once"}).out);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].body, "typed at a terminal\n");
}

// Ctrl-D at once is an empty message, refused; an unknown caller is refused
// before anything is read, so nothing says kiv waits.
TEST(StdinTerminal, NothingTypedIsRefusedAndAnEarlyRefusalDoesNotWait) {
  KivFixture kiv;
  kiv.write_perch("bob", "bob", KivFixture::own_pid());
  const auto at_once = terminal_with(kCtrlD);
  if (!at_once) GTEST_SKIP() << "no pseudo-terminal on this system";
  const CommandResult empty = kiv.run_reading({"deliver", "bob", "alice"}, at_once->terminal.get());
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(has(empty.err, "reading the message")) << empty.err;
  EXPECT_TRUE(has(empty.err, "message is empty")) << empty.err;
  EXPECT_TRUE(entries(kiv.kivery() / "bob" / "inbox").empty());

  const auto untouched = terminal_with(kCtrlD);  // ends a faulty read instead of hanging the test
  ASSERT_TRUE(untouched);
  const CommandResult unknown = kiv.run_reading({"deliver", "bob"}, untouched->terminal.get());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(has(unknown.err, "Could not determine your perch")) << unknown.err;
  EXPECT_FALSE(has(unknown.err, "reading the message")) << unknown.err;
}

}  // namespace
}  // namespace kiv::testing
