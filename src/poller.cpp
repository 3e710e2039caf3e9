#include "poller.h"

#include "fd_io.h"
#include "inbox.h"
#include "message_name.h"
#include "perch_lifecycle.h"
#include "perch_watch.h"
#include "poll_output.h"
#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

namespace {

// What the poller says begins with the command and its perch, as every
// error of a command does: "kiv poll <id>: ".
std::string poller_says(const PerchPaths& perch, std::string_view what) {
  return "kiv poll " + perch.id + ": " + std::string(what);
}

// An error is an error: a poller that could not look at its inbox or its
// ready marker exits 1 and leaves every message where it is, never taking
// that for "nothing pending" or "stopped".
[[noreturn]] void cannot_look(const PerchPaths& perch, const std::string& why) {
  throw ToolError(kExitRefused, poller_says(perch, why + "; messages stay in the inbox"));
}

// The ready marker of the opened perch directory `dir`.
bool ready_marker_present(const PerchPaths& perch, const RoomDir& dir) {
  try {
    return perch_is_ready(dir);
  } catch (const RoomError& error) {
    cannot_look(perch, "cannot look at the ready marker: " + std::string(error.what()));
  }
}

InboxScan scan_or_fail(const PerchPaths& perch, const Inbox& inbox) {
  InboxScan scan = inbox.scan();
  if (scan.failure) cannot_look(perch, "cannot look at the inbox: " + *scan.failure);
  return scan;
}

bool normal_message_pending(const PerchPaths& perch, const Inbox& inbox) {
  try {
    return !inbox.wakers().empty();
  } catch (const RoomError& error) {
    cannot_look(perch, "cannot look at the inbox: " + std::string(error.what()));
  }
}

bool wakes(const PerchPaths& perch, const Inbox& inbox, const WatchEvents& events) {
  for (const std::string& name : events.arrived)
    if (is_message_name(name) && !is_deferred_message_name(name)) return true;
  return events.overflow && normal_message_pending(perch, inbox);
}

void skip(const ToolContext& context, const PerchPaths& perch, std::string_view what) {
  context.say(poller_says(perch, "skipping " + printable(what) + "; left in place for kiv doctor"));
}

// Pollers of a perch take turns. One that has to wait says once what for,
// and waits only while the perch is set up (nothing when it was stopped),
// someone still reads its standard output, and no longer than any lock.
std::optional<HeldLock> take_turn(const ToolContext& context, const PerchPaths& perch, const RoomDir& dir) {
  LockWait wait;
  wait.who = "kiv poll " + perch.id;
  wait.what = "another poller of " + perch.id + " to finish handing over";
  wait.err_fd = context.err_fd;
  wait.still_wanted = [&] {
    if (reader_has_gone(context.out_fd))
      throw ToolError(kExitRefused, poller_says(perch, "standard output was closed; messages stay in the inbox"));
    return ready_marker_present(perch, dir);
  };
  return dir.wait_for_lock(kDrainLockFile, wait);
}

// A bad entry (a FIFO, a directory, an unreadable file, a name that is not
// a message's) is named on standard error and left in place; the messages
// behind it are handed over in their order, so one bad entry delays nothing.
std::size_t hand_over_pending(const ToolContext& context, const PerchPaths& perch, const RoomDir& dir,
                              const Inbox& inbox) {
  const auto turn = take_turn(context, perch, dir);
  if (!turn) return 0;
  const InboxScan scan = scan_or_fail(perch, inbox);
  for (const std::string& problem : scan.problems) skip(context, perch, problem);

  std::size_t printed = 0;
  for (const std::string& name : scan.messages) {
    const PendingRead read = inbox.read(name);
    if (read.gone) continue;
    const std::string path = (inbox.dir().path() / name).string();
    if (read.failed) cannot_look(perch, "cannot read " + printable(path) + ": " + read.problem);
    if (!read.message) {
      skip(context, perch, path + ": " + read.problem);
      continue;
    }
    if (!write_all(context.out_fd, format_poll_message(*read.message)))
      throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
    inbox.remove(name);
    ++printed;
  }
  return printed;
}

}  // namespace

bool still_ready(const Perch& perch) { return ready_marker_present(perch, perch.opened); }

std::size_t hand_over_pending(const ToolContext& context, const Perch& perch) {
  const auto inbox = Inbox::open(perch.opened);
  return inbox ? hand_over_pending(context, perch, perch.opened, *inbox) : 0;
}

int run_poller(const ToolContext& context, const Perch& perch, bool once) {
  // Printing to nowhere and then removing would lose every message.
  if (!is_open_for_writing(context.out_fd))
    throw ToolError(kExitRefused, poller_says(perch, "standard output is not open for writing; messages stay in the inbox"));
  // Held for the poller's whole life: the perch is live while it runs,
  // seen from any pid namespace.
  const auto hold = hold_perch(perch, kPollerLockFile, context.err_fd);
  if (!hold) throw ToolError(kExitRefused, poller_says(perch, "the perch was removed"));
  const RoomDir& dir = hold->perch.opened;
  const auto inbox = Inbox::open(dir, true);
  // Watch first, then look: a message that arrives in between is seen twice
  // at worst, never missed.
  const PerchWatch watch(dir, inbox->dir());
  if (const auto why = watch.fallback())
    context.say(poller_says(perch, *why + "; looking at the inbox every 50 ms instead"));
  bool wake = normal_message_pending(perch, *inbox);
  for (;;) {
    if (!ready_marker_present(perch, dir)) {
      context.say("STOPPED:" + perch.id + " (poller ended; undelivered messages stay in the inbox)");
      return kExitOk;
    }
    if (wake) {
      wake = false;
      if (hand_over_pending(context, perch, dir, *inbox) > 0 && once) return kExitOk;
    }
    if (!watch.wait(context.out_fd)) {
      context.say(poller_says(perch, "standard output was closed; messages stay in the inbox"));
      return kExitRefused;
    }
    const WatchEvents events = watch.read_events();
    if (events.perch_gone) throw ToolError(kExitRefused, poller_says(perch, "the perch was removed"));
    wake = wakes(perch, *inbox, events);
  }
}

}  // namespace kiv
