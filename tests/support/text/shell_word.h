// Words quoted for a POSIX shell, so that a command line the report shows
// can be pasted into one as it is.
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

// `word` as one word of a POSIX shell command line: as it is when it holds
// only letters, digits and _-+=:,./@%, otherwise in single quotes (a single
// quote within as '\''). An empty word is ''.
std::string shell_word(std::string_view word);

}  // namespace kivtest
