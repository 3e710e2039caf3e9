#include "interrupts.h"

#include <windows.h>

#include "test_context.h"

namespace kivtest {
namespace {

// Runs on a thread the system starts for the console event, so it may lock
// and wait like the POSIX signal thread.
BOOL WINAPI on_console_event(DWORD event) {
  int number = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      number = 2;  // as SIGINT
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      number = 15;  // as SIGTERM
      break;
    default:
      return FALSE;
  }
  constexpr char kNotice[] = "interrupted: killing the tests' processes and removing their homes\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kNotice, sizeof kNotice - 1, &written, nullptr);
  TestContext::kill_and_clean_all();
  ::ExitProcess(static_cast<UINT>(128 + number));
}

}  // namespace

// Writing to a pipe whose reader has gone fails with an error on Windows;
// there is no signal to ignore.
void ignore_broken_pipes() {}

struct InterruptHandler::Watch {
  Watch() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }
  ~Watch() { ::SetConsoleCtrlHandler(on_console_event, FALSE); }
};

InterruptHandler::InterruptHandler() : watch_(std::make_unique<Watch>()) {}

InterruptHandler::~InterruptHandler() = default;

}  // namespace kivtest
