#include <string>
#include <vector>

#include "dispatch.h"
#include "fd_io.h"

int main(int argc, char** argv) {
  kiv::reopen_closed_standard_streams();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kiv::run_tool(kiv::context_from_environment(), args);
}
