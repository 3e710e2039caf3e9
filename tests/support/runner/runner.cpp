#include "runner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "interrupts.h"
#include "process/case_context.h"
#include "runner_interrupt.h"
#include "runner_options.h"
#include "runner_session.h"
#include "runner_tool_note.h"
#include "terminal.h"

namespace kivtest {
namespace {

// The name the program was started by, without its directory: path splits
// at the platform's separators, the backslash and '/' on Windows.
std::string program_name(int argc, char** argv) {
  if (argc < 1 || argv[0] == nullptr) return "native_kiv";
  std::string name = std::filesystem::path(argv[0]).filename().string();
  return name.empty() ? "native_kiv" : name;
}

}  // namespace

int run_tests(std::span<const TestCase> table, int argc, char** argv, SoakMode soak) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const std::string program = program_name(argc, argv);
  ParsedOptions parsed = parse_runner_options(args);
  if (!parsed.options) {
    std::cerr << program << ": " << parsed.error << "\nRun '" << program << " --help' for the options.\n";
    return kExitUsage;
  }
  if (parsed.options->help) {
    std::cout << runner_usage(program) << tool_under_test_help(parsed.options->tool);
    if (std::cout.flush()) return kExitPassed;
    std::cerr << program << ": cannot write the help to standard output\n";
    return kExitReportUnwritten;
  }
  // The tool is fixed at build time: one that the environment names is not
  // the one tested, and the user hears so before any result.
  if (const auto note = environment_tool_note(parsed.options->tool, std::getenv("KIV_BIN"))) std::cerr << *note;
  parsed.options->color = use_color(parsed.options->color_mode, standard_output_is_terminal(), std::getenv("NO_COLOR"),
                                    std::getenv("TERM"));
  ignore_broken_pipes();
  parsed.options->stdout_is_terminal = standard_output_is_terminal();
  if (parsed.options->stdout_is_terminal) parsed.options->terminal_width = terminal_width();
  if (argc >= 1 && argv[0] != nullptr && *argv[0] != '\0') parsed.options->invoked_as = argv[0];
  if (parsed.options->soak && soak == nullptr) {
    std::cerr << program << ": this build has no soak mode\n";
    return kExitUsage;
  }
  InterruptHandler interrupts;
  const int status = parsed.options->soak ? soak(*parsed.options, std::cout, std::cerr)
                                          : run_session(table, *parsed.options, std::cout, std::cerr);
  // Also after a listing or an empty selection: an interrupt that came
  // meanwhile has no report to wait for.
  note_report_written();
  return status;
}

}  // namespace kivtest
