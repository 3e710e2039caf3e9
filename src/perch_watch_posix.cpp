// The portable POSIX form of change notification, for systems without
// inotify (macOS and the BSDs, until they get a kqueue twin): the poller
// looks at its inbox again after a short bounded wait. A look costs a
// directory read and a stat, so twenty looks a second stay cheap, and a
// message is handed over within that interval of its arrival.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "perch_watch.h"

namespace kiv {

namespace {
constexpr int kLookAgainMs = 50;
}  // namespace

struct PerchWatch::State {
  UniqueFd perch;  // the directory that was opened, whatever its path names now
};

PerchWatch::PerchWatch(const RoomDir& perch_dir, const RoomDir& /*inbox*/)
    : state_(std::make_unique<State>(State{UniqueFd(::fcntl(perch_dir.fd(), F_DUPFD_CLOEXEC, 0))})) {
  if (!state_->perch) throw std::system_error(errno, std::generic_category(), "cannot watch " + perch_dir.path().string());
}

PerchWatch::~PerchWatch() = default;

bool PerchWatch::wait(int out_fd) const {
  pollfd output{out_fd, 0, 0};
  if (::poll(&output, 1, kLookAgainMs) < 0 && errno != EINTR)
    throw std::system_error(errno, std::generic_category(), "poll");
  return (output.revents & (POLLERR | POLLHUP)) == 0;
}

WatchEvents PerchWatch::read_events() const {
  WatchEvents events;
  events.overflow = true;  // nothing is known: look at the inbox itself
  // A removed directory that is still open has no links left.
  struct stat perch {};
  if (::fstat(state_->perch.get(), &perch) == 0 && perch.st_nlink == 0) events.perch_gone = true;
  return events;
}

}  // namespace kiv
