// A perch's inbox: messages are written whole into `incoming/` and renamed
// into `inbox/`, so a reader never sees a partial message. A spool file is
// "from:<sender>\n" followed by the body bytes, unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "perch_paths.h"

namespace kiv {

struct SpooledMessage {
  std::string name;  // file name in inbox/
  std::string sender;
  std::string body;
  bool deferred = false;
};

// Spools `body` from `sender` (a valid id) into `target`'s inbox and notes
// the sender in `target`'s senders/ so that a reply can be checked later.
// Returns the message's file name.
std::string spool_message(const PerchPaths& target, std::string_view sender, std::string_view body, bool deferred);

// The file names of the pending messages, in arrival order.
std::vector<std::string> pending_message_names(const PerchPaths& perch);

// Reads one pending message; nothing when it has gone (another poller took
// it) or its content is not a spool file.
std::optional<SpooledMessage> read_pending_message(const PerchPaths& perch, const std::string& name);

// Whether `sender` ever wrote to `perch`.
bool has_heard_from(const PerchPaths& perch, std::string_view sender);

std::string encode_spool_file(std::string_view sender, std::string_view body);
// Sender and body of a spool file, or nothing when it is malformed.
std::optional<std::pair<std::string, std::string>> decode_spool_file(std::string_view content);

}  // namespace kiv
