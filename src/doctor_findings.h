// What `kiv doctor` finds in a data directory, in one look at it. Each
// perch is opened once, and its record, inbox, counters, lock files and
// liveness are those of that one directory; beside the perches, the
// directories commands reach (sessions/, agents/) and the temporaries that
// writers left. A finding says what is wrong and, where `--fix` mends it,
// that it does; one that --fix leaves says what a person does about it.
// The mends are doctor_fixes.h; the command (commands/doctor.cpp) says the
// findings, under a heading per kind.
//
// A new kind of finding is a list in Findings, filled by the look; a row in
// the report's sections (commands/doctor.cpp: its heading, and a closing
// line for a list of paths); and, when --fix mends it, the entries it mends
// beside the list and a row of the mends in doctor_fixes.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "perch_paths.h"

namespace kiv::doctor {

struct Finding {
  std::string subject;  // a perch id or a path
  std::string detail;
  std::filesystem::path perch_dir = {};  // the perch it belongs to; empty for none
  bool fixable = false;                  // kiv doctor --fix mends it
};

// An entry of a perch that --fix mends: a lock file, its delivery count or
// its worker counter.
struct Mendable {
  PerchPaths perch;
  std::string name;
};

struct Orphan {
  Finding finding;
  PerchPaths perch;
};

struct StaleTemporary {
  std::filesystem::path perch_dir;     // the perch whose files it sits among; empty for sessions/
  std::filesystem::path relative_dir;  // its directory, relative to the data directory
  std::string name;
};

// What one look at the data directory found: a list of findings per kind,
// and beside a kind that --fix mends, the entries it mends.
struct Findings {
  std::vector<Orphan> orphans;
  std::vector<Finding> unreadable;
  std::vector<Finding> misplaced;
  std::vector<Finding> untrusted;  // directories another user controls, each named once
  std::vector<Finding> too_deep;   // kiv's own nested/ directories below the walks' bound
  std::vector<Finding> oversize;
  std::vector<Finding> counters;
  std::vector<Mendable> torn_counters;  // the worker counters --fix mends
  std::vector<Finding> counts;          // delivery counts
  std::vector<Mendable> exhausted_counts;
  std::vector<Finding> locks;
  std::vector<Mendable> bad_locks;
  std::vector<Finding> cut_short;
  std::vector<Finding> temporaries;
  std::vector<StaleTemporary> stale;
};

// Looks at every perch of `scan` and at what stands beside kivery/. `fix`:
// the look is for --fix, whose removal looks at an orphan's messages again
// under its locks (worker_removal.h): pending messages alone do not keep
// the orphan from it here.
Findings look(const std::filesystem::path& data, const PerchScan& scan, bool fix);

// The parent of a nested worker whose name is "<parent>-w<N>"; nothing for
// any other perch, which --fix never removes.
std::optional<PerchPaths> removable_worker_parent(const PerchPaths& perch);

// The delivery count's number when it holds one, as kiv deliver reads it.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace kiv::doctor
