// A perch named by its paths, as the tests set one up: opened where it
// stands, a message spooled into it, and its pending messages listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inbox.h"
#include "message_spool.h"
#include "perch_paths.h"

namespace kiv::testing {

inline Perch opened(const PerchPaths& perch) { return Perch(perch, require_perch_dir(perch)); }

inline std::string spool_to(const PerchPaths& perch, std::string_view sender, std::string_view body, bool deferred) {
  return spool_message(opened(perch), sender, body, deferred);
}

// The names of the perch's pending messages in arrival order; none when it
// has no inbox.
inline std::vector<std::string> pending_messages(const PerchPaths& perch) {
  const auto dir = open_perch_dir(perch);
  const auto inbox = dir ? Inbox::open(*dir) : std::nullopt;
  return inbox ? inbox->scan().messages : std::vector<std::string>{};
}

}  // namespace kiv::testing
