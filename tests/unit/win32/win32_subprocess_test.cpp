#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks/check.h"
#include "home/home.h"
#include "home/home_platform.h"
#include "process/subprocess.h"
#include "process/case_context.h"
#include "soak/soak_pipe.h"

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

std::string crash_check_message(const ExitStatus& status) {
  try {
    check_not_killed(status, "kiv stop x");
  } catch (const TestFailure& failure) {
    return failure.message();
  }
  return "<passed>";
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
    EXPECT_EQ(describe_error(error), "No such file or directory (errno 2)");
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

// The soak waits until a held poller has begun printing by asking its
// output pipe's read end how much is unread; that must count what the child
// wrote and drop to 0 once read.
TEST(Win32SoakPipe, AReadEndCountsWhatTheChildWroteAndTheSuiteHasNotRead) {
  Child cat = probe("cat").spawn();
  std::optional<UniqueFd> in = cat.take_stdin();
  std::optional<UniqueFd> out = cat.take_stdout();
  ASSERT_TRUE(in && out);
  const int out_fd = out->get();
  EXPECT_EQ(soak::unread_bytes(out_fd), std::optional<std::size_t>(0));
  ASSERT_FALSE(write_all(in->get(), "hello"));
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
  while (soak::unread_bytes(out_fd) != std::optional<std::size_t>(5) && std::chrono::steady_clock::now() < deadline) {
    ::Sleep(5);
  }
  EXPECT_EQ(soak::unread_bytes(out_fd), std::optional<std::size_t>(5));
  CancellableReader reader(std::move(*out));
  char buffer[16];
  EXPECT_EQ(reader.read_some(buffer, sizeof buffer), 5);
  EXPECT_EQ(soak::unread_bytes(out_fd), std::optional<std::size_t>(0));
  in->reset();
  EXPECT_TRUE(cat.wait_with_output(milliseconds(5000)).output.status.success());
}

TEST(Win32Child, BoundedWaitKillsAChildThatNeverEndsAndKeepsItsOutput) {
  Child child = probe("spawn-sleeper").spawn();
  const Child::Collected collected = child.wait_with_output(milliseconds(1500));
  EXPECT_TRUE(collected.timed_out);
  EXPECT_FALSE(collected.output.out.empty());
  EXPECT_EQ(collected.output.status.describe(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(collected.output.status.crash_description(), "killed by signal 9 (SIGKILL)");
  EXPECT_EQ(collected.output.status.code_or_minus_one(), -1);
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

// A crash ends a Windows process with the exception's code as its exit code;
// the suite reads that as a crash, as it reads a signal on POSIX.
TEST(Win32ExitStatus, ACrashReadsAsACrashNamingTheException) {
  struct Case {
    const char* mode;
    std::optional<int> code;
    std::string describe;
    std::string crash;
    std::string no_code_reason;
  };
  const Case cases[] = {
      {"null-write", std::nullopt, "exception: 0xC0000005 (access violation)",
       "exception 0xC0000005 (access violation)", "exception 0xC0000005, access violation"},
      {"fail-fast", std::nullopt, "exception: 0xC0000409 (stack buffer overrun or fail-fast)",
       "exception 0xC0000409 (stack buffer overrun or fail-fast)",
       "exception 0xC0000409, stack buffer overrun or fail-fast"},
      // abort() of msvcrt.dll, the C runtime mingw-w64 links by default, ends
      // the process with exit code 3 (after a line on standard error), and so
      // does an uncaught exception through std::terminate: an exit status like
      // any other. With the Universal CRT both are the fail-fast above.
      {"abort", 3, "exit status: 3", "", ""},
      {"throw", 3, "exit status: 3", "", ""},
  };
  for (const Case& c : cases) {
    TestContext context("crash_test");
    const TestContext::Scope scope(context);
    const Output out = probe(c.mode).run();
    EXPECT_EQ(out.out, "done\n") << c.mode;
    EXPECT_EQ(out.status.code(), c.code) << c.mode;
    EXPECT_EQ(out.status.signal(), std::nullopt) << c.mode;
    EXPECT_EQ(out.status.describe(), c.describe) << c.mode;
    EXPECT_EQ(out.status.crash_description(), c.crash) << c.mode;
    EXPECT_EQ(out.status.no_code_reason(), c.no_code_reason) << c.mode;
    const std::string transcript = context.transcript().render();
    EXPECT_NE(transcript.find("  ended: " + c.describe + " after "), std::string::npos) << transcript;
    if (!c.crash.empty()) {
      EXPECT_EQ(out.status.code_or_minus_one(), -1) << c.mode;
      EXPECT_EQ(crash_check_message(out.status), "kiv stop x crashed: " + c.crash);
    } else {
      EXPECT_EQ(crash_check_message(out.status), "<passed>") << c.mode;
    }
  }
}

// As on POSIX, where a crashed tool's output is still held open by what it
// started, and the suite kills them all after its deadline.
TEST(Win32ExitStatus, ACrashBeforeTheSuitesKillStaysACrash) {
  Child child = probe("null-write").spawn();
  ASSERT_TRUE(process_ends_within(static_cast<DWORD>(child.pid()), 10000));
  child.kill();
  EXPECT_EQ(child.wait().describe(), "exception: 0xC0000005 (access violation)");
}

TEST(Win32ExitStatus, OnlyErrorSeverityCodesBelowTheSmallNegativeNumbersAreExceptions) {
  struct Case {
    std::uint32_t code;
    std::string describe;
  };
  const Case cases[] = {
      {0, "exit status: 0"},
      {137, "exit status: 137"},
      {0x80004005, "exit status: -2147467259"},  // an HRESULT (E_FAIL) returned from main
      {0xBFFFFFFF, "exit status: -1073741825"},
      {0xC0000000, "exception: 0xC0000000"},
      {0xC00000FD, "exception: 0xC00000FD (stack overflow)"},
      {0xC0000135, "exception: 0xC0000135 (DLL not found)"},
      {0xE06D7363, "exception: 0xE06D7363 (unhandled Visual C++ exception)"},
      {0xEFFFFFFF, "exception: 0xEFFFFFFF"},
      {0xF0000000, "exit status: -268435456"},
      {0xFFFFFFFF, "exit status: -1"},  // exit(-1)
  };
  for (const Case& c : cases) {
    const ExitStatus status = ExitStatus::from_wait_status(static_cast<int>(c.code));
    EXPECT_EQ(status.describe(), c.describe);
    EXPECT_EQ(status.crash_description().empty(), status.code().has_value()) << c.describe;
  }
}

// Children inherit the suite's error mode, so that a crash or a missing DLL
// never waits on a dialog. Wine keeps no error mode across CreateProcess.
TEST(Win32Command, ChildrenNeverStopOnAnErrorDialog) {
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine does not pass the error mode on to children";
  }
  const Output out = probe("error-mode").run();
  const UINT mode = static_cast<UINT>(std::stoul(out.out));
  EXPECT_EQ(mode & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX), UINT{SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX});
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
