// Change notification for a poller: what arrived in a perch's inbox, and
// whether the perch directory itself went away. The implementation is per
// platform (perch_watch-linux.cpp: inotify; perch_watch-posix.cpp: a
// bounded look-again; perch_watch-win32.cpp: ReadDirectoryChangesW with a
// bounded wait).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data_room.h"

namespace kiv {

struct WatchEvents {
  std::vector<std::string> arrived;  // names that appeared in the inbox, whole
  bool overflow = false;             // events were lost: look at the inbox itself
  bool perch_gone = false;
};

class PerchWatch {
 public:
  // Watches the directories already opened, never a path that a link could
  // have replaced since.
  PerchWatch(const RoomDir& perch_dir, const RoomDir& inbox);
  ~PerchWatch();
  PerchWatch(const PerchWatch&) = delete;
  PerchWatch& operator=(const PerchWatch&) = delete;

  // Why this watch looks at the inbox on a timer although the platform
  // can notify (the system would not give a notification: too many
  // watches or instances for the user); nothing when it is notified.
  std::optional<std::string> fallback() const;

  // Blocks until there are events (true) or `out_fd` has lost its reader
  // (false), never longer than a bounded interval: then it returns true
  // with `overflow` set in the events, and the caller looks at the inbox
  // itself (a change the system did not report is late, never lost).
  bool wait(int out_fd) const;
  WatchEvents read_events() const;

 private:
  struct State;  // per platform
  std::unique_ptr<State> state_;
};

}  // namespace kiv
