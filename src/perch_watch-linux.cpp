// Change notification on Linux: inotify on the perch directory and its
// inbox. When the system will not give inotify (per-user limits on
// instances or watches, which busy machines reach: inotify_init1 EMFILE,
// inotify_add_watch ENOSPC), the watch falls back to the portable
// look-again form and says why through fallback().
//
// inotify sees only what this kernel does: a write from another machine
// (a network file system) or through a bind mount that does not forward
// events (desktop container runtimes) wakes no one. So the watch also
// looks at the inbox every few seconds on its own, a safety net that costs
// one listing per interval while idle.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "perch_watch.h"
#include "perch_watch_look_again.h"

namespace kiv {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The system ran short of what inotify needs, not something wrong with the
// perch: the look-again form does without it.
bool is_shortage(int error) { return error == EMFILE || error == ENFILE || error == ENOSPC || error == ENOMEM; }

// How long the watch trusts inotify alone before it looks at the inbox.
constexpr int kLookAnywayMs = 2000;

// inotify takes a path, never a descriptor. The descriptor's own entry in
// /proc names exactly the directory that was opened; where there is no
// /proc (a chroot, a sandbox with an empty one), "." names it just as well
// from inside it, so the watch steps in through the descriptor and back to
// where the process was. kiv has one thread, and reaches every file from
// a descriptor, never relative to its working directory.
int add_watch(int inotify, const RoomDir& dir, std::uint32_t mask) {
  const std::string by_proc = "/proc/self/fd/" + std::to_string(dir.fd());
  const int watch = ::inotify_add_watch(inotify, by_proc.c_str(), mask);
  if (watch >= 0 || is_shortage(errno)) return watch;
  const UniqueFd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!here || ::fchdir(dir.fd()) != 0) return -1;
  const int inside = ::inotify_add_watch(inotify, ".", mask | IN_ONLYDIR);
  const int error = errno;
  if (::fchdir(here.get()) != 0) throw_errno("cannot return to the working directory after watching " + dir.path().string());
  errno = error;
  return inside;
}

}  // namespace

struct PerchWatch::State {
  UniqueFd fd;     // inotify; closed when looking again instead
  int inbox = -1;
  UniqueFd perch;  // for looking again, and for the look-again form
  std::optional<std::string> fallback;
  bool look_anyway = false;  // the safety net's interval passed quietly
};

PerchWatch::PerchWatch(const RoomDir& perch_dir, const RoomDir& inbox) : state_(std::make_unique<State>()) {
  State& state = *state_;
  const auto look_again_instead = [&](const std::string& what) {
    if (!is_shortage(errno)) throw_errno(what);
    state.fallback = "inotify is not available (" + what + ": " + std::strerror(errno) + ")";
    state.fd = UniqueFd();
  };
  state.perch = look_again::hold(perch_dir);
  state.fd = UniqueFd(::inotify_init1(IN_CLOEXEC));
  if (!state.fd) {
    look_again_instead("inotify_init1");
    return;
  }
  // Messages are renamed into the inbox; a file written in place by
  // another tool shows as IN_CLOSE_WRITE.
  state.inbox = add_watch(state.fd.get(), inbox, IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
  if (state.inbox < 0) {
    look_again_instead("cannot watch " + inbox.path().string());
    return;
  }
  // The ready marker lives in the perch directory.
  if (add_watch(state.fd.get(), perch_dir, IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    look_again_instead("cannot watch " + perch_dir.path().string());
}

PerchWatch::~PerchWatch() = default;

std::optional<std::string> PerchWatch::fallback() const { return state_->fallback; }

bool PerchWatch::wait(int out_fd) const {
  if (state_->fallback) return look_again::wait(out_fd);
  const UniqueFd& watch_fd = state_->fd;
  for (;;) {
    pollfd fds[2] = {{watch_fd.get(), POLLIN, 0}, {out_fd, 0, 0}};
    const int ready = ::poll(fds, 2, kLookAnywayMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (fds[1].revents & (POLLERR | POLLHUP)) return false;
    if (fds[0].revents & POLLIN) return true;
    if (ready == 0) {
      state_->look_anyway = true;
      return true;
    }
  }
}

WatchEvents PerchWatch::read_events() const {
  if (state_->fallback) return look_again::events(state_->perch.get());
  if (state_->look_anyway) {
    state_->look_anyway = false;
    return look_again::events(state_->perch.get());
  }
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
    offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    if (event->mask & IN_Q_OVERFLOW) events.overflow = true;
    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) events.perch_gone = true;
    if (event->wd == inbox_wd && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && event->len > 0)
      events.arrived.emplace_back(event->name);
  }
  return events;
}

}  // namespace kiv
