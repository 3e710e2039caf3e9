// Whether a person reads the report as it comes.
#pragma once

namespace kivtest {

// True when standard output is a terminal (not a pipe or a file).
bool standard_output_is_terminal();

}  // namespace kivtest
