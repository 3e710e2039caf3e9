// A child that behaves as a test needs: /bin/sh running one script.
#pragma once

#include <string>
#include <utility>

#include "process/subprocess.h"

namespace kivtest {

inline Command sh(std::string script) { return std::move(Command("/bin/sh").arg("-c").arg(std::move(script))); }

}  // namespace kivtest
