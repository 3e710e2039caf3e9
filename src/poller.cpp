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

bool wakes(const Inbox& inbox, const WatchEvents& events) {
  for (const std::string& name : events.arrived)
    if (is_message_name(name) && !is_deferred_message_name(name)) return true;
  return events.overflow && !inbox.wakers().empty();
}

void skip(const ToolContext& context, const PerchPaths& perch, std::string_view what) {
  context.say("kiv poll " + perch.id + ": skipping " + printable(what) + "; left in place for kiv doctor");
}

}  // namespace

// A bad entry (a FIFO, a directory, an unreadable file, a name that is not
// a message's) is named on standard error and left in place; the messages
// behind it are handed over in their order, so one bad entry delays nothing.
std::size_t hand_over_pending(const ToolContext& context, const PerchPaths& perch, const RoomDir& dir,
                              const Inbox& inbox) {
  const HeldLock lock = dir.lock(kDrainLockFile);
  const InboxScan scan = inbox.scan();
  for (const std::string& problem : scan.problems) skip(context, perch, problem);

  std::size_t printed = 0;
  for (const std::string& name : scan.messages) {
    const PendingRead read = inbox.read(name);
    if (read.gone) continue;
    if (!read.message) {
      skip(context, perch, (inbox.dir().path() / name).string() + ": " + read.problem);
      continue;
    }
    if (!write_all(context.out_fd, format_poll_message(*read.message)))
      throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
    inbox.remove(name);
    ++printed;
  }
  return printed;
}

std::size_t hand_over_pending(const ToolContext& context, const PerchPaths& perch) {
  const RoomDir dir = require_perch_dir(perch);
  const auto inbox = Inbox::open(dir);
  return inbox ? hand_over_pending(context, perch, dir, *inbox) : 0;
}

int run_poller(const ToolContext& context, const PerchPaths& perch, bool once) {
  // Printing to nowhere and then removing would lose every message.
  if (!is_open_for_writing(context.out_fd))
    throw ToolError(kExitRefused, "poll " + perch.id + ": standard output is not open for writing; messages stay in the inbox");
  // Held for the poller's whole life: the perch is live while it runs,
  // seen from any pid namespace.
  const auto hold = hold_perch(perch, kPollerLockFile);
  if (!hold) throw ToolError(kExitRefused, "poll " + perch.id + ": the perch was removed");
  const RoomDir& dir = hold->perch.opened;
  const auto inbox = Inbox::open(dir, true);
  // Watch first, then look: a message that arrives in between is seen twice
  // at worst, never missed.
  const PerchWatch watch(dir, inbox->dir());
  bool wake = !inbox->wakers().empty();
  for (;;) {
    if (!perch_is_ready(dir)) {
      context.say("STOPPED:" + perch.id + " (poller ended; undelivered messages stay in the inbox)");
      return kExitOk;
    }
    if (wake) {
      wake = false;
      if (hand_over_pending(context, perch, dir, *inbox) > 0 && once) return kExitOk;
    }
    if (!watch.wait(context.out_fd)) {
      context.say("poll " + perch.id + ": standard output was closed; messages stay in the inbox");
      return kExitRefused;
    }
    const WatchEvents events = watch.read_events();
    if (events.perch_gone) throw ToolError(kExitRefused, "poll " + perch.id + ": the perch was removed");
    wake = wakes(*inbox, events);
  }
}

}  // namespace kiv
