/*
 * Asks isatty about the standard output descriptor; only 1 means yes.
 */
#include "terminal.h"

#include <unistd.h>

namespace kivtest {

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace kivtest
