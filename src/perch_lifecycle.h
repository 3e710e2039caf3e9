// Bringing a perch up and taking it down, and whether it is live.
//
// Stopping never discards messages: it removes the `ready` marker, so the
// perch no longer counts as live and its poller ends, but the inbox and the
// record stay. Messages delivered to a stopped perch are kept as well; the
// next `setup` reports how many wait, and the next `poll` hands them over.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "perch_paths.h"
#include "tool_context.h"

namespace kiv {

// The holder to record for a perch taken up by the process that ran kiv
// (`parent`, its parent pid). Pid 1 is never a holder: a parent of 1 means
// the process that started kiv has already exited, and the holder is then
// `fallback` (a poller's own pid while it runs), or 0, which no process has.
std::int64_t holder_for(std::int64_t parent, std::int64_t fallback = 0);

// Creates (or takes up again) the perch `id`, held by process `holder`:
// inbox, record and, last, the ready marker. An existing worker perch keeps
// its place and its "working" state, and a perch keeps its session unless
// KIV_SESSION_ID names another. When KIV_SESSION_ID is a valid id, the
// session record is pointed at this perch, but only at a perch of the
// session's own agent: never at a worker or a Psyche perch (`<id>-psyche`),
// which run in the agent's environment and would take its identity over,
// and a record that already names a perch only when `session` is
// SessionClaim::repoint (an explicit `setup`). When KIV_SESSION_ID is set
// but cannot be used, that is said on standard error and no session record
// is written.
// Without a holder (0) the perch is set up but not live, which is said too.
// Returns the perch opened; its files are written while it is held
// (hold_perch), so kiv doctor --fix does not remove it meanwhile.
enum class SessionClaim { repoint, if_unclaimed };
Perch set_up_perch(const ToolContext& context, std::string_view id, std::int64_t holder, SessionClaim session);

// Removes the ready marker; returns false when it was not there. Throws
// RoomError when it is there and cannot be removed.
// Makes the lock files a poller takes its turn with (.poller.lock,
// .drain.lock) when they are missing, so that a poller needs no new file
// to hand messages over: on a disk whose inodes pending messages used up,
// its first poll is what frees them. One that is not a regular file is
// left for kiv doctor to report.
void make_poller_locks(const RoomDir& perch_dir);

bool stop_perch(const RoomDir& perch_dir);

// Whether a poller of the perch runs: it holds the poller lock for its
// whole life, and a lock is seen from every pid namespace on the file
// system, where a pid may name nobody. Throws RoomError when the lock file
// cannot be looked at (a link stands there, say).
bool poller_runs(const RoomDir& perch_dir);

// Live: the ready marker is there, and a poller runs or, when none does,
// the record names a running holder (an agent marks its perch live by its
// pid alone). The lock wins over the pid: a poller in another pid
// namespace is live although its pid names nothing here. A lock file that
// cannot be looked at leaves the pid to decide.
bool perch_is_live(const RoomDir& perch_dir);
bool perch_is_live(const PerchPaths& perch);

// The perch found (`perch.opened`), still at its place, and held by this
// process through a shared lock on `lock_name` (kPollerLockFile or kUseLockFile) for as long
// as the hold lives. kiv doctor --fix moves a worker out of its place
// before it takes that lock exclusive, so a holder that finds its perch in
// place after taking the lock keeps doctor from removing it, and one that
// does not learns that it is gone. A wait for the lock is bounded and said
// on `err_fd` (RoomDir::wait_for_lock). Nothing when the perch is no longer
// there; RoomError when it cannot be used.
struct PerchHold {
  Perch perch;
  HeldLock lock;
};
std::optional<PerchHold> hold_perch(const Perch& perch, std::string_view lock_name, int err_fd);

}  // namespace kiv
