// Bringing a perch up and taking it down.
//
// Stopping never discards messages: it removes the `ready` marker, so the
// perch no longer counts as live and its poller ends, but the inbox and the
// record stay. Messages delivered to a stopped perch are kept as well; the
// next `setup` reports how many wait, and the next `poll` hands them over.
#pragma once

#include <cstdint>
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
// session record is pointed at this perch; when it is set but cannot be
// used, that is said on standard error and no session record is written.
// Without a holder (0) the perch is set up but not live, which is said too.
PerchPaths set_up_perch(const ToolContext& context, std::string_view id, std::int64_t holder);

// Removes the ready marker; returns false when it was not there. Throws
// RoomError when it is there and cannot be removed.
bool stop_perch(const PerchPaths& perch);

}  // namespace kiv
