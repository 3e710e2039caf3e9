// A stand-in for kiv that does each call's work with the real tool, passing
// on its command line as it came, and then crashes by writing through a null
// pointer: the suite must fail the call's test as crashed.
#include <windows.h>

#include <string>

#include "reference_kiv.h"  // REFERENCE_KIV, the real tool's path

namespace {

// The command line after the program's own name, which is quoted or ends at
// the first blank.
const wchar_t* arguments(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  return line;
}

}  // namespace

int wmain() {
  std::wstring line = L"\"" REFERENCE_KIV L"\"";
  line += arguments(::GetCommandLineW());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return 97;
  ::WaitForSingleObject(info.hProcess, INFINITE);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  volatile int* volatile target = nullptr;
  *target = 1;
  return 0;
}
