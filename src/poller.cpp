#include "poller.h"

#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "fd_io.h"
#include "message_name.h"
#include "message_spool.h"
#include "poll_output.h"
#include "tool_error.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool normal_message_pending(const PerchPaths& perch) {
  for (const std::string& name : pending_message_names(perch))
    if (!is_deferred_message_name(name)) return true;
  return false;
}

bool is_ready(const PerchPaths& perch) {
  std::error_code ignored;
  return fs::exists(perch.ready(), ignored);
}

// What a batch of inotify events asks of the poller.
struct Events {
  bool wake = false;
  bool perch_gone = false;
};

class PerchWatch {
 public:
  explicit PerchWatch(const PerchPaths& perch) : perch_(perch), fd_(::inotify_init1(IN_CLOEXEC)) {
    if (!fd_) throw_errno("inotify_init1");
    // Messages are renamed into the inbox; a file written in place by
    // another tool shows as IN_CLOSE_WRITE.
    inbox_ = ::inotify_add_watch(fd_.get(), perch.inbox().c_str(),
                                 IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF);
    if (inbox_ < 0) throw_errno("cannot watch " + perch.inbox().string());
    // The ready marker lives in the perch directory.
    if (::inotify_add_watch(fd_.get(), perch.dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
      throw_errno("cannot watch " + perch.dir.string());
  }

  int fd() const { return fd_.get(); }

  Events read_events() const {
    alignas(inotify_event) char buffer[16384];
    Events events;
    const ssize_t length = ::read(fd_.get(), buffer, sizeof buffer);
    if (length < 0) {
      if (errno == EINTR || errno == EAGAIN) return events;
      throw_errno("read inotify");
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) events.wake = events.wake || normal_message_pending(perch_);
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) events.perch_gone = true;
      if (event->wd == inbox_ && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) && event->len > 0 &&
          is_message_name(event->name) && !is_deferred_message_name(event->name))
        events.wake = true;
    }
    return events;
  }

 private:
  const PerchPaths& perch_;
  UniqueFd fd_;
  int inbox_ = -1;
};

// Blocks until the watch has events (true) or standard output has lost its
// reader (false).
bool wait_for_events(const PerchWatch& watch, int out_fd) {
  for (;;) {
    pollfd fds[2] = {{watch.fd(), POLLIN, 0}, {out_fd, 0, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (fds[1].revents & (POLLERR | POLLHUP)) return false;
    if (fds[0].revents & POLLIN) return true;
  }
}

}  // namespace

std::size_t hand_over_pending(const ToolContext& context, const PerchPaths& perch) {
  UniqueFd lock(::open(perch.drain_lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) throw_errno("cannot open " + perch.drain_lock().string());
  while (::flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) throw_errno("cannot lock " + perch.drain_lock().string());

  std::size_t printed = 0;
  for (const std::string& name : pending_message_names(perch)) {
    const auto message = read_pending_message(perch, name);
    if (!message) continue;
    if (!write_all(context.out_fd, format_poll_message(*message))) throw_errno("cannot write to standard output");
    const fs::path file = perch.inbox() / name;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw_errno("cannot remove " + file.string());
    ++printed;
  }
  return printed;
}

int run_poller(const ToolContext& context, const PerchPaths& perch, bool once) {
  fs::create_directories(perch.inbox());
  // Watch first, then look: a message that arrives in between is seen twice
  // at worst, never missed.
  const PerchWatch watch(perch);
  bool wake = normal_message_pending(perch);
  for (;;) {
    if (!is_ready(perch)) {
      context.say("STOPPED:" + perch.id + " (poller ended; undelivered messages stay in the inbox)");
      return kExitOk;
    }
    if (wake) {
      wake = false;
      if (hand_over_pending(context, perch) > 0 && once) return kExitOk;
    }
    if (!wait_for_events(watch, context.out_fd)) {
      context.say("poll " + perch.id + ": standard output was closed; messages stay in the inbox");
      return kExitRefused;
    }
    const Events events = watch.read_events();
    if (events.perch_gone) throw ToolError(kExitRefused, "poll " + perch.id + ": the perch was removed");
    wake = events.wake;
  }
}

}  // namespace kiv
