// The look-again form of change notification, shared by the portable POSIX
// watch and by the inotify watch when the system will not give it inotify:
// the poller looks at its inbox itself after a short bounded wait.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "perch_watch.h"

namespace kiv::look_again {

inline constexpr int kLookAgainMs = 50;

// A copy of the perch directory's descriptor: the directory that was
// opened, whatever its path names now.
inline UniqueFd hold(const RoomDir& perch_dir) {
  UniqueFd held(::fcntl(perch_dir.fd(), F_DUPFD_CLOEXEC, 0));
  if (!held) throw std::system_error(errno, std::generic_category(), "cannot watch " + perch_dir.path().string());
  return held;
}

// Waits the bounded interval; false when `out_fd` has lost its reader.
inline bool wait(int out_fd) {
  pollfd output{out_fd, 0, 0};
  if (::poll(&output, 1, kLookAgainMs) < 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "poll");
  return (output.revents & (POLLERR | POLLHUP)) == 0;
}

inline WatchEvents events(int perch_fd) {
  WatchEvents events;
  events.overflow = true;  // nothing is known: look at the inbox itself
  // A removed directory that is still open has no links left.
  struct stat perch {};
  if (::fstat(perch_fd, &perch) == 0 && perch.st_nlink == 0) events.perch_gone = true;
  return events;
}

}  // namespace kiv::look_again
