// Change notification for a poller: what arrived in a perch's inbox, and
// whether the perch directory itself went away. The implementation is per
// platform (perch_watch_posix.cpp: inotify).
#pragma once

#include <string>
#include <vector>

#include "data_room.h"
#include "fd_io.h"

namespace kiv {

struct WatchEvents {
  std::vector<std::string> arrived;  // names that appeared in the inbox, whole
  bool overflow = false;             // events were lost: look at the inbox itself
  bool perch_gone = false;
  bool perch_changed = false;  // an entry of the perch directory went (the ready marker, say)
};

class PerchWatch {
 public:
  // Watches the directories already opened, never a path that a link could
  // have replaced since.
  PerchWatch(const RoomDir& perch_dir, const RoomDir& inbox);

  // Blocks until there are events (true) or `out_fd` has lost its reader
  // (false).
  bool wait(int out_fd) const;
  WatchEvents read_events() const;

 private:
  UniqueFd fd_;
  int inbox_ = -1;
};

}  // namespace kiv
