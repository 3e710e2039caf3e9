/*
 * Asks _isatty about stdout's descriptor; any nonzero answer means yes.
 */
#include <io.h>

#include <cstdio>

#include "terminal.h"

namespace kivtest {

bool standard_output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace kivtest
