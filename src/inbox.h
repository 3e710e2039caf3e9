// A perch's inbox, opened once from the perch's opened directory: the
// poller, signoff, list and doctor scan, read and remove through it, so
// one operation judges one directory, never several that happen to share
// a path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data_room.h"
#include "message_spool.h"

namespace kiv {

class Inbox {
 public:
  // The inbox of `perch_dir`, created when missing and `create`. Nothing
  // when it is missing; RoomError when a link or another file stands there.
  static std::optional<Inbox> open(const RoomDir& perch_dir, bool create = false);

  // The messages in arrival order and what else is there (message_spool.h).
  InboxScan scan() const { return scan_inbox(dir_); }
  // The names of the messages that wake a poller (not deferred). Throws
  // RoomError when the inbox cannot be listed.
  std::vector<std::string> wakers() const;
  PendingRead read(const std::string& name) const { return read_pending_message(dir_, name); }
  // False when the message was already gone.
  bool remove(const std::string& name) const { return dir_.remove_entry(name); }

  const RoomDir& dir() const { return dir_; }

 private:
  explicit Inbox(RoomDir dir) : dir_(std::move(dir)) {}
  RoomDir dir_;
};

}  // namespace kiv
