/*
 * Splits the wide command line of the process and converts each argument after the program name to
 * UTF-8.
 */
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "program_arguments.h"
#include "text-win32.h"

namespace kiv {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // With argc 0 the range is empty, not one that starts past its end.
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace kiv
