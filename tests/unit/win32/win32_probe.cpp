// A child for the Windows layer's tests; its first argument names what it does.
//   args           writes its arguments, each followed by a NUL byte, as UTF-8;
//                  exits 3 when the C runtime and CommandLineToArgvW split the
//                  command line differently
//   env            writes its environment block, each entry followed by NUL
//   cat            copies standard input to standard output
//   flood          writes 1 MB to each output, then exits 3
//   spawn-sleeper  starts `win32_probe sleep`, writes its pid and a newline,
//                  and sleeps
//   sleep          sleeps for a minute
//   hold FILE      creates FILE, keeps it open without sharing it, writes a
//                  newline and sleeps
//   error-mode     writes its error mode (GetErrorMode) in decimal
//   null-write     writes a line to each output, then through a null pointer
//   fail-fast      the same, then ends by __fastfail as the Universal CRT's
//                  abort() and std::terminate do
//   abort          the same, then calls abort() of its own C runtime
//   throw          the same, then throws a C++ exception nobody catches
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void write_out(HANDLE out, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

int write_arguments(int argc, wchar_t** argv, HANDLE out) {
  int shell_argc = 0;
  wchar_t** shell_argv = ::CommandLineToArgvW(::GetCommandLineW(), &shell_argc);
  bool same = shell_argv != nullptr && shell_argc == argc;
  for (int i = 2; i < argc; ++i) {
    if (same && std::wstring(argv[i]) != shell_argv[i]) same = false;
    write_out(out, utf8(argv[i]) + '\0');
  }
  ::LocalFree(shell_argv);
  return same ? 0 : 3;
}

// Does its work first, as a crashing tool may, then crashes as `mode` says.
int crash(const std::wstring& mode, HANDLE out) {
  write_out(out, "done\n");
  write_out(::GetStdHandle(STD_ERROR_HANDLE), "done\n");
  if (mode == L"null-write") {
    volatile int* volatile target = nullptr;
    *target = 1;
  } else if (mode == L"fail-fast") {
    // __fastfail(FAST_FAIL_FATAL_APP_EXIT), which mingw-w64's headers lack:
    // interrupt 0x29 with the reason in ecx.
    __asm__ volatile("int $0x29" : : "c"(7));
  } else if (mode == L"abort") {
    std::abort();
  } else if (mode == L"throw") {
    throw std::runtime_error("nobody catches this");
  }
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") return write_arguments(argc, argv, out);
  if (mode == L"env") {
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wstring(entry).size() + 1) {
      write_out(out, utf8(entry) + '\0');
    }
    ::FreeEnvironmentStringsW(block);
    return 0;
  }
  if (mode == L"cat") {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
      write_out(out, std::string(buffer, got));
    }
    return 0;
  }
  if (mode == L"flood") {
    const std::string block(1 << 20, 'x');
    write_out(out, block);
    write_out(::GetStdHandle(STD_ERROR_HANDLE), block);
    return 3;
  }
  if (mode == L"spawn-sleeper") {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      return 4;
    }
    write_out(out, std::to_string(info.dwProcessId) + "\n");
    ::Sleep(60000);
    return 0;
  }
  if (mode == L"hold" && argc > 2) {
    const HANDLE held = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 4;
    write_out(out, "\n");
    ::Sleep(60000);
    return 0;
  }
  if (mode == L"error-mode") {
    write_out(out, std::to_string(::GetErrorMode()));
    return 0;
  }
  if (mode == L"null-write" || mode == L"fail-fast" || mode == L"abort" || mode == L"throw") return crash(mode, out);
  if (mode == L"sleep") {
    ::Sleep(60000);
    return 0;
  }
  return 2;
}
