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

// Creates (or takes up again) the perch `id`, held by process `holder`:
// inbox, record and, last, the ready marker. An existing worker perch keeps
// its place and its "working" state, and a perch keeps its session unless
// KIV_SESSION_ID names another. When KIV_SESSION_ID is a valid id, the
// session record is pointed at this perch.
PerchPaths set_up_perch(const ToolContext& context, std::string_view id, std::int64_t holder);

// Removes the ready marker; returns false when it was not there.
bool stop_perch(const PerchPaths& perch);

}  // namespace kiv
