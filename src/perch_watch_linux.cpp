/*
 * Waits on a single inotify descriptor that watches both the inbox and the perch directory, and on
 * the output's reader going away. The constructor places both watches or throws. Call read_events
 * after wait has returned true: the descriptor is not opened non-blocking, so a read with nothing
 * queued would block.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "perch_watch.h"

namespace kiv {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// inotify takes a path; the descriptor's own entry in /proc names exactly
// the directory that was opened.
std::string path_of(const RoomDir& dir) { return "/proc/self/fd/" + std::to_string(dir.fd()); }

}  // namespace

struct PerchWatch::State {
  UniqueFd fd;
  // The inbox's watch descriptor, which tells its events from those of the perch directory on the
  // same queue.
  int inbox = -1;
};

PerchWatch::PerchWatch(const RoomDir& perch_dir, const RoomDir& inbox)
    : state_(std::make_unique<State>(State{UniqueFd(::inotify_init1(IN_CLOEXEC)), -1})) {
  const UniqueFd& watch_fd = state_->fd;
  int& inbox_wd = state_->inbox;
  if (!watch_fd) throw_errno("inotify_init1");
  // Messages are renamed into the inbox; a file written in place by
  // another tool shows as IN_CLOSE_WRITE.
  inbox_wd = ::inotify_add_watch(watch_fd.get(), path_of(inbox).c_str(),
                               IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
  if (inbox_wd < 0) throw_errno("cannot watch " + inbox.path().string());
  // The ready marker lives in the perch directory.
  if (::inotify_add_watch(watch_fd.get(), path_of(perch_dir).c_str(),
                          IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    throw_errno("cannot watch " + perch_dir.path().string());
}

PerchWatch::~PerchWatch() = default;

bool PerchWatch::wait(int out_fd) const {
  const UniqueFd& watch_fd = state_->fd;
  for (;;) {
    // No events are requested for `out_fd` because poll reports POLLERR and POLLHUP regardless.
    pollfd fds[2] = {{watch_fd.get(), POLLIN, 0}, {out_fd, 0, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    // Tested before the inbox, so when both are signalled the lost reader wins and the queued
    // events stay unread.
    if (fds[1].revents & (POLLERR | POLLHUP)) return false;
    if (fds[0].revents & POLLIN) return true;
  }
}

WatchEvents PerchWatch::read_events() const {
  const UniqueFd& watch_fd = state_->fd;
  const int inbox_wd = state_->inbox;
  alignas(inotify_event) char buffer[16384];
  WatchEvents events;
  const ssize_t length = ::read(watch_fd.get(), buffer, sizeof buffer);
  if (length < 0) {
    if (errno == EINTR || errno == EAGAIN) return events;
    throw_errno("read inotify");
  }
  for (ssize_t offset = 0; offset < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
    // Records vary in size: `len` counts the name with its NUL padding, so a 16-byte header with a
    // `len` of 16 advances by 32.
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    if (event->mask & IN_Q_OVERFLOW) events.overflow = true;
    // Not matched against a watch descriptor, so losing the inbox alone also sets `perch_gone`.
    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) events.perch_gone = true;
    // `len` is 0 when an event carries no name. Building the string from a C string drops the
    // padding.
    if (event->wd == inbox_wd && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && event->len > 0)
      events.arrived.emplace_back(event->name);
  }
  return events;
}

}  // namespace kiv
