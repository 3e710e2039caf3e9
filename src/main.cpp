#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "fd_io.h"
#include "program_start.h"

int main(int argc, char** argv) {
  kiv::reopen_closed_standard_streams();
  kiv::ignore_broken_pipes();
  const std::vector<std::string> args = kiv::program_arguments(argc, argv);
  return kiv::run_tool(kiv::context_from_environment(), args);
}
