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

// A body larger than this is refused by the sender and, found in an inbox,
// left there unread.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// The largest spool file a poller reads: the body and its "from:<sender>\n".
inline constexpr std::size_t kMaxSpoolFileBytes = kMaxMessageBytes + 5 + 128 + 1;

struct SpooledMessage {
  std::string name;  // file name in inbox/
  std::string sender;
  std::string body;
  bool deferred = false;
};

// Spools `body` from `sender` (a valid id) into `target`'s inbox; once it is
// there, notes the sender in `target`'s senders/ so that a reply can be
// checked later. Returns the message's file name.
std::string spool_message(const PerchPaths& target, std::string_view sender, std::string_view body, bool deferred);

// The inbox as it stands: the messages (regular files with message names)
// in arrival order, and every other entry, named by path with what is wrong
// with it. Dot files (other tools' temporaries) are neither. An inbox that
// cannot be opened or listed is a problem too, and the scan is then not
// `complete`: what it did not see may hold messages.
struct InboxScan {
  std::vector<std::string> messages;
  std::vector<std::string> problems;
  bool complete = true;
};
InboxScan scan_inbox(const PerchPaths& perch);
InboxScan scan_inbox(const RoomDir& inbox);

// The file names of the pending messages, in arrival order.
std::vector<std::string> pending_message_names(const PerchPaths& perch);

// One pending message, or why not: `gone` when another poller took it,
// else `problem` says why it cannot be read (it is then left in place).
struct PendingRead {
  std::optional<SpooledMessage> message;
  bool gone = false;
  std::string problem;
};
PendingRead read_pending_message(const RoomDir& inbox, const std::string& name);

// Whether `sender` ever wrote to `perch`.
bool has_heard_from(const PerchPaths& perch, std::string_view sender);

std::string encode_spool_file(std::string_view sender, std::string_view body);
// Sender and body of a spool file, or nothing when it is malformed.
std::optional<std::pair<std::string, std::string>> decode_spool_file(std::string_view content);

}  // namespace kiv
