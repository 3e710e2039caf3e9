#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "program_start.h"
#include "text-win32.h"

namespace kiv {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = wide_from_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // 0 is an empty value, unless the variable is not there at all.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small: `length` is the size needed, terminator included.
    if (length >= value.size()) {
      value.resize(length);
      continue;
    }
    value.resize(length);
    return utf8_from_wide(value);
  }
}

}  // namespace kiv
