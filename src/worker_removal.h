// Removing orphaned worker perches (kiv doctor --fix) through <data>/.trash,
// so that nothing live or pending goes with them. Making them is
// worker_perch.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "perch_paths.h"
#include "perch_record.h"
#include "worker_perch.h"

namespace kiv {

// Why the perch in `dir` counts as an orphaned worker, or nothing. Only
// nested workers and flat perches whose record says "working" can be
// orphans (a flat perch with a worker-like name may well be an agent's
// own); such a perch is one when no poller runs (its lock wins over every
// pid) and it is not ready or its record's holder does not run. A poller
// lock that is no lock file (a link, a FIFO) is held by no poller of kiv:
// the pid decides.
std::optional<std::string> orphan_reason(const PerchPaths& perch, const RoomDir& dir, const ParsedRecord& record);

// Removing an orphaned worker never loses what it holds:
//
//  1. Under the parent's counter lock (no hook is making a worker), the
//     worker is looked at in place, its use locks taken exclusive; one that
//     plainly stays is not moved.
//  2. Still holding them, it is moved out of the namespace in one rename,
//     to <data>/.trash/<id>.<pid>.<n>: from then on a delivery finds no
//     perch, and one that found it before gets its use lock only after the
//     move and finds it gone (perch_lifecycle.h).
//  3. Through the opened directory, the use lock of the worker and of every
//     perch nested in it is taken exclusive and held to the end; then any
//     running poller, any message, any entry of an inbox that is not a
//     message, any nested perch that is live, and any error while looking
//     puts it back where it was.
//  4. Only then it is removed, its ready marker first, descending by
//     descriptor.
//
// A run cut short at any step leaves the worker in place or in .trash,
// which the next run finishes or puts back (finish_cut_short_removals).
// Putting back never makes a second place for an id: when the id has a
// perch again (set up flat meanwhile), the worker's pending messages move
// into that perch in their order, and the worker is judged again.
struct WorkerRemoval {
  bool removed = false;
  std::optional<std::string> kept;  // why it stays, ending in "so it is kept"
  // Its id had a perch again when it was to be put back: its messages went
  // there instead, and this says so.
  std::optional<std::string> merged = std::nullopt;
};
WorkerRemoval remove_orphaned_worker(const PerchPaths& worker, const PerchPaths& parent);

// What <data>/.trash holds, each removal finished (removed), put back, or
// left where it is with the reason; an entry that is no removal kiv made is
// said to be what it is: a link or special file is never followed, and
// --fix removes the entry itself. Each removal is looked at again under its
// parent's counter lock: one that another run finished meanwhile is not
// listed.
struct CutShortRemoval {
  std::string id;
  std::string path;
  bool removed = false;
  bool restored = false;
  std::string note;  // why it was put back, or why it stays
  bool foreign_link = false;  // a link or special file: --fix removes it
  bool mendable = false;      // --fix settles it; else it is left to a person
  bool gone = false;          // another run took it meanwhile
  std::optional<std::string> merged = std::nullopt;  // as in WorkerRemoval
};
std::vector<CutShortRemoval> cut_short_removals(const std::filesystem::path& data_dir);
std::vector<CutShortRemoval> finish_cut_short_removals(const std::filesystem::path& data_dir);

}  // namespace kiv
