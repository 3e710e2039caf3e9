#include "interrupts.h"

#include <windows.h>

#include <chrono>
#include <string_view>

#include "process/case_context.h"
#include "runner_interrupt.h"

namespace kivtest {
namespace {

// How long an interrupted run may take to write its report before the
// process ends without it.
constexpr std::chrono::seconds kReportGrace{5};

void notice(std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Runs on a thread the system starts for the console event, so it may lock
// and wait like the POSIX signal thread. Ctrl-C and Ctrl-Break count as
// SIGINT, closing the console or ending the session as SIGTERM; the run then
// ends as on POSIX: no verdict for the stopped tests, their processes killed,
// their homes removed, the report finished, status 128 + the number.
BOOL WINAPI on_console_event(DWORD event) {
  int number = 0;
  const char* name = nullptr;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      number = 2;
      name = "SIGINT";
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      number = 15;
      name = "SIGTERM";
      break;
    default:
      return FALSE;
  }
  if (interrupt_signal() != 0) {  // a second interrupt ends the run at once
    TestContext::kill_and_clean_all();
    ::ExitProcess(static_cast<UINT>(128 + interrupt_signal()));
  }
  notice("interrupted: killing the tests' processes and removing their homes\n");
  note_interrupt(number, name);
  TestContext::kill_and_clean_all();
  if (!wait_for_report(kReportGrace)) {
    notice("interrupted: the report was not finished in time\n");
    ::ExitProcess(static_cast<UINT>(128 + number));
  }
  return TRUE;  // the session returns 128 + the number itself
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
