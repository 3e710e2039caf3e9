/*
 * Asks the system whether standard output is a terminal and how many columns wide it is.
 */
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kivtest {

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace kivtest
