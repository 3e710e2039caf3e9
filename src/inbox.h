// Reading a perch's inbox, opened once from the perch's opened directory:
// the poller, signoff, list, setup, stop and doctor scan, read and remove
// through it, so one operation judges one directory, never several that
// happen to share a path. Writing into it is message_spool.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_room.h"
#include "message_spool.h"

namespace kiv {

// The inbox as it stands: the messages (regular files with message names)
// in arrival order, and every other entry, named by path with what is wrong
// with it. Dot files (other tools' temporaries) are neither. An inbox that
// cannot be listed is a problem too, and `failure` then says why: the
// messages are not known, which is not the same as none.
struct InboxScan {
  std::vector<std::string> messages;
  std::vector<std::string> problems;
  std::optional<std::string> failure;
};

// One pending message, or why not: `gone` when another poller took it,
// else `problem` says why it cannot be read (it is then left in place);
// `failed` when that is an error of the moment (too many open files, I/O)
// rather than something wrong with the entry.
struct PendingRead {
  std::optional<SpooledMessage> message;
  bool gone = false;
  bool failed = false;
  std::string problem;
};

class Inbox {
 public:
  // The inbox of `perch_dir`, created when missing and `create`. Nothing
  // when it is missing; RoomError when a link or another file stands there.
  static std::optional<Inbox> open(const RoomDir& perch_dir, bool create = false);

  InboxScan scan() const;
  // The names of the messages that wake a poller (not deferred). Throws
  // RoomError when the inbox cannot be listed.
  std::vector<std::string> wakers() const;
  PendingRead read(const std::string& name) const;
  // False when the message was already gone.
  bool remove(const std::string& name) const { return dir_.remove_entry(name); }

  const RoomDir& dir() const { return dir_; }

 private:
  explicit Inbox(RoomDir dir) : dir_(std::move(dir)) {}
  RoomDir dir_;
};

// How many messages wait in the perch in `perch_dir` (0 without an inbox),
// or nothing when its inbox cannot be listed: that is not an empty one.
std::optional<std::size_t> pending_message_count(const RoomDir& perch_dir);

// Whether `sender` ever wrote to the perch in `perch_dir` (its senders/).
// An entry that cannot be looked at counts as no.
bool has_heard_from(const RoomDir& perch_dir, std::string_view sender);

}  // namespace kiv
