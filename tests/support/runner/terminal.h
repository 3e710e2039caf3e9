// Whether a person reads the report as it comes.
#pragma once

#include <cstddef>

namespace kivtest {

// True when standard output is a terminal (not a pipe or a file).
bool standard_output_is_terminal();

// The width in columns of the terminal on standard output; 80 when unknown.
std::size_t terminal_width();

}  // namespace kivtest
