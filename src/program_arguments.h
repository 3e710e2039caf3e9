// The arguments the program was started with, after the program name, as
// UTF-8. The implementation is per platform: POSIX hands them over as they
// are; Windows reads its own UTF-16 command line, since the narrow argv
// there is in the ANSI code page and loses what that cannot spell.
#pragma once

#include <string>
#include <vector>

namespace kiv {

std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace kiv
