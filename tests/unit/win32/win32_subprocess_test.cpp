#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "home.h"
#include "home_platform.h"
#include "subprocess.h"
#include "test_context.h"

namespace kivtest {
namespace {

using std::chrono::milliseconds;

Command probe(const char* mode) { return std::move(Command(WIN32_PROBE).arg(mode)); }

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

bool process_ends_within(DWORD pid, DWORD limit_ms) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(process, limit_ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

TEST(Win32Command, EveryArgumentArrivesIntactThroughBothCommandLineSplitters) {
  const std::vector<std::string> awkward = {
      "",          "plain",          "two words",      "tab\there",         "quote\"inside", "\"",
      "trailing\\", "a\\\\b c\\",     "back\\\\\"quote", "\\\\server\\share\\", "\\\"",          "ends with space ",
      "\xc3\xbcnic\xc3\xb8" "de",     "%PATH%",         "^&|<>",             "",
  };
  Command command = probe("args");
  for (const std::string& arg : awkward) command.arg(arg);
  const Output out = command.run();
  EXPECT_EQ(out.status.code(), 0) << "the C runtime and CommandLineToArgvW disagree";
  EXPECT_EQ(split_at_nul(out.out), awkward);
}

TEST(Win32Command, EnvironmentChangesApplyInOrderWithNamesComparedIgnoringCase) {
  ::SetEnvironmentVariableW(L"KivTest_Inherited", L"kept");
  ::SetEnvironmentVariableW(L"KivTest_Removed", L"gone");
  ::SetEnvironmentVariableW(L"KivTest_Replaced", L"old");
  const Output out = probe("env")
                         .env_remove("KIVTEST_REMOVED")
                         .env("kivtest_replaced", "new")
                         .env("KIVTEST_TWICE", "first")
                         .env_remove("kivtest_twice")
                         .env("KivTest_Twice", "last")
                         .run();
  const std::vector<std::string> entries = split_at_nul(out.out);
  std::vector<std::string> ours;
  for (const std::string& entry : entries) {
    if (entry.size() > 8 && _strnicmp(entry.c_str(), "kivtest_", 8) == 0) ours.push_back(entry);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"KivTest_Inherited=kept", "kivtest_replaced=new", "KivTest_Twice=last"}));
}

TEST(Win32Command, StandardInputAndOutputAreByteExact) {
  const std::string bytes("line\r\n\0\x1a\xff end", 14);
  EXPECT_EQ(probe("cat").input(bytes).run().out, bytes);
  EXPECT_EQ(probe("cat").run().out, "");
}

TEST(Win32Command, DrainsBothLargeOutputsWithoutStalling) {
  const Output out = probe("flood").run();
  EXPECT_EQ(out.out.size(), 1u << 20);
  EXPECT_EQ(out.err.size(), 1u << 20);
  EXPECT_EQ(out.status.code(), 3);
}

TEST(Win32Command, AMissingProgramIsTheSameErrorAsOnPosix) {
  try {
    Command("Z:\\nonexistent\\kiv.exe").run();
    FAIL() << "expected a start error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(describe_error(error), "No such file or directory (os error 2)");
  }
}

TEST(Win32Child, OnlyItsOwnPipeEndsAreInheritedSoOtherChildrenNeverHoldThem) {
  // Another thread's child ends are inheritable for a moment; an inheritable
  // handle of the suite stands in for them here.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  Child sleeper = probe("sleep").stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).stderr_mode(Stdio::Null).spawn();
  ::CloseHandle(write_end);
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) << "the child holds the pipe";
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  ::CloseHandle(read_end);
  sleeper.kill();

  Child cat = probe("cat").spawn();
  // Started while cat's input pipe is open in the suite: must not inherit it.
  Child bystander = probe("sleep").stdin_mode(Stdio::Null).stdout_mode(Stdio::Null).spawn();
  const Child::Collected collected = cat.wait_with_output(milliseconds(5000));
  EXPECT_FALSE(collected.timed_out) << "cat never saw end of input";
  bystander.kill();
}

TEST(Win32Child, BoundedWaitKillsAChildThatNeverEndsAndKeepsItsOutput) {
  Child child = probe("spawn-sleeper").spawn();
  const Child::Collected collected = child.wait_with_output(milliseconds(1500));
  EXPECT_TRUE(collected.timed_out);
  EXPECT_FALSE(collected.output.out.empty());
  EXPECT_EQ(collected.output.status.describe(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(process_ends_within(static_cast<DWORD>(std::stoul(collected.output.out)), 5000));
}

TEST(Win32Child, KillingOrReleasingAChildEndsEverythingItStarted) {
  for (const bool release : {false, true}) {
    DWORD grandchild = 0;
    {
      Child child = probe("spawn-sleeper").spawn();
      auto out = child.take_stdout();
      ASSERT_TRUE(out);
      std::string line;
      char c = 0;
      while (::_read(out->get(), &c, 1) == 1 && c != '\n') line += c;
      ASSERT_FALSE(line.empty());
      grandchild = static_cast<DWORD>(std::stoul(line));
      if (!release) {
        child.kill();
        EXPECT_EQ(child.wait().signal(), 9);
      }
    }
    EXPECT_TRUE(process_ends_within(grandchild, 5000)) << (release ? "released" : "killed");
  }
}

// Windows refuses to delete a file a process holds open; wine deletes it all
// the same, so only a real Windows shows a home removed too early.
TEST(Win32Home, IsRemovedAfterTheTestsChildrenAreGoneThoughOneHeldAFileOpen) {
  TestContext context("home_test");
  const TestContext::Scope scope(context);
  std::error_code error;
  const std::filesystem::path base = temporary_directory(error);
  ASSERT_FALSE(error) << error.message();
  std::filesystem::path made;
  ASSERT_FALSE(create_unique_directory(base, "kivtest_win32.", made));
  Child holder = probe("hold").arg((made / "held.txt").string()).spawn();
  auto out = holder.take_stdout();
  char c = 0;
  ASSERT_EQ(::_read(out->get(), &c, 1), 1) << "the holder never opened the file";
  // Released while the holder still runs with the file open.
  { const TestHome home(made); }
  EXPECT_FALSE(std::filesystem::exists(made)) << made.string();
  EXPECT_TRUE(holder.try_wait().has_value());
}

}  // namespace
}  // namespace kivtest
