#include "exception_codes-win32.h"

#include <cstdio>
#include <utility>

namespace kivtest {

// A process that an unhandled exception ends exits with the exception's code,
// an NTSTATUS of error severity: the two top bits set. That reads 0xC... for
// the system's own codes, 0xE... for those that runtimes raise (Visual C++'s
// C++ exceptions). Codes from 0xF0000000 up are left out: they are also what
// exit(-1) down to exit(-268435456) give, which a program may well mean,
// while no program means an exit code of -1073741819.
bool is_exception_code(std::uint32_t code) { return code >= 0xC0000000u && code < 0xF0000000u; }

std::string_view exception_code_meaning(std::uint32_t code) {
  static constexpr std::pair<std::uint32_t, std::string_view> kMeanings[] = {
      {0xC0000005, "access violation"},
      {0xC0000006, "in-page error"},
      {0xC000001D, "illegal instruction"},
      {0xC0000025, "noncontinuable exception"},
      {0xC000008C, "array bounds exceeded"},
      {0xC000008E, "floating-point division by zero"},
      {0xC0000090, "invalid floating-point operation"},
      {0xC0000094, "integer division by zero"},
      {0xC0000095, "integer overflow"},
      {0xC0000096, "privileged instruction"},
      {0xC00000FD, "stack overflow"},
      {0xC0000135, "DLL not found"},
      {0xC0000139, "entry point not found"},
      {0xC000013A, "ended by Ctrl-C"},
      {0xC0000142, "DLL initialization failed"},
      {0xC0000374, "heap corruption"},
      // __fastfail, as the Universal CRT's abort() and std::terminate end a process.
      {0xC0000409, "stack buffer overrun or fail-fast"},
      {0xC0000417, "invalid C runtime parameter"},
      {0xE06D7363, "unhandled Visual C++ exception"},
  };
  for (const auto& [known, meaning] : kMeanings) {
    if (known == code) return meaning;
  }
  return {};
}

std::string exception_code_hex(std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  return hex;
}

std::string describe_exception_code(std::uint32_t code) {
  const std::string_view meaning = exception_code_meaning(code);
  return exception_code_hex(code) + (meaning.empty() ? "" : " (" + std::string(meaning) + ")");
}

}  // namespace kivtest
