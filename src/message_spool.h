// Writing into a perch's inbox: messages are written whole into `incoming/`
// and renamed into `inbox/`, so a reader never sees a partial message. A
// spool file is "from:<sender>\n" followed by the body bytes, unchanged.
// Reading them is inbox.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "perch_paths.h"
#include "tool_context.h"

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

// The perch's delivery count, in its directory: the last delivery number
// handed out, 20 digits. Senders advance it under an exclusive lock on the
// file and name their message with the new number while they hold it, so
// names sort in the order messages landed, whatever the wall clock does.
inline constexpr std::string_view kSequenceFile = ".sequence";

// Spools `body` from `sender` (a valid id) into `target`'s inbox; once it is
// there, notes the sender in `target`'s senders/ so that a reply can be
// checked later. Returns the message's file name. Throws only when the
// message did not land (and then nothing of it is left): a failure to note
// the sender after it landed is said on `context`'s standard error when
// given, and the message stays delivered.
// `target` is the perch as found; it is held (hold_perch) while the message
// is written.
std::string spool_message(const Perch& target, std::string_view sender, std::string_view body, bool deferred,
                          const ToolContext* context = nullptr);

// The delivery count of the perch `id` in `perch_dir`, locked: the turn of
// one delivery at a time, waited for with a bound and said on `err_fd`.
HeldLock wait_for_delivery_turn(const RoomDir& perch_dir, std::string_view id, int err_fd);

// Moves the pending message `name` of `from_inbox` into the inbox of the
// perch `id` in `perch_dir` (held by the caller, hold_perch) as that perch's next
// delivery, deferred or not as it was, so that messages moved one after
// another keep their order and sort after what was already there. One
// rename: a crash leaves the message in one inbox or the other, never both
// or neither. Returns its new name.
std::string adopt_message(const RoomDir& perch_dir, std::string_view id, const RoomDir& from_inbox,
                          const std::string& name, int err_fd);

std::string encode_spool_file(std::string_view sender, std::string_view body);
// Sender and body of a spool file, or nothing when it is malformed.
std::optional<std::pair<std::string, std::string>> decode_spool_file(std::string_view content);

}  // namespace kiv
