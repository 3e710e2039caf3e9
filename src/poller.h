// The waiting half of `kiv poll`: hands over a perch's messages on standard
// output as they arrive.
//
// The poller sleeps on change notification (perch_watch.h), not on a
// timer of its own. A normal message wakes it; a deferred one does not,
// also when it was already pending at the start. On
// waking it prints everything pending, deferred messages included, in
// arrival order. A message file is removed only after its text has been
// written to standard output, so a poller killed at any moment loses
// nothing (at worst a message is printed again by the next poller). The
// poller ends with status 0 when the perch's ready marker goes away (`kiv
// stop`), and after the first hand-over when `once` is set.
#pragma once

#include "perch_paths.h"
#include "tool_context.h"

namespace kiv {

// Whether the perch found is set up: its ready marker is there. Throws
// ToolError when it cannot be looked at: an error is never taken for
// "stopped".
bool still_ready(const Perch& perch);

// Listens on the perch found, held for the poller's whole life.
int run_poller(const ToolContext& context, const Perch& perch, bool once);

// Prints every pending message of `perch` in arrival order and removes each
// after it is written; returns how many were printed. Pollers of one perch
// take turns, so two never print the same message.
std::size_t hand_over_pending(const ToolContext& context, const Perch& perch);

}  // namespace kiv
