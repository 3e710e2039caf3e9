#include "doctor_fixes.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>

#include "inbox.h"
#include "printable_text.h"
#include "worker_removal.h"

namespace kiv::doctor {

namespace fs = std::filesystem;

namespace {

// What every mend of a run works in.
struct FixScene {
  const ToolContext& context;
  const fs::path& data;
  const std::optional<RoomDir>& root;  // the data directory, opened once
};

// One entry that --fix mends: its path (said once it is mended, and the
// subject of its finding), the perch it belongs to (empty for none), and
// the mend itself, false when the entry no longer needs it.
struct Mend {
  std::string path;
  fs::path perch_dir;
  std::function<bool()> apply;
};

// A kind of entry that --fix mends: the entries found, what is said once one
// is mended ("REMOVED:", then its path), what its finding says when the mend
// fails ("cannot remove: ", then why), and where those findings are.
struct MendKind {
  std::vector<Mend> (*entries)(const FixScene& scene, const Findings& found);
  std::string_view done;
  std::string_view failed;
  std::vector<Finding> Findings::*findings;
};

bool within(const fs::path& perch_dir, const std::vector<fs::path>& removed) {
  for (const fs::path& dir : removed) {
    const auto [end, _] = std::mismatch(dir.begin(), dir.end(), perch_dir.begin(), perch_dir.end());
    if (!perch_dir.empty() && end == dir.end()) return true;
  }
  return false;
}

// Drops what belonged to a perch that --fix removed: a fixed problem is
// not one that remains.
void forget_removed(std::vector<Finding>& findings, const std::vector<fs::path>& removed) {
  std::erase_if(findings, [&](const Finding& finding) { return within(finding.perch_dir, removed); });
}

// Removes the lock file `name` of `dir` that is no regular file: a link or
// special file itself (never what it points to), or an empty directory.
// kiv makes the lock file anew when it next takes it.
void mend_lock_file(const RoomDir& dir, const std::string& name) {
  const EntryKind kind = dir.kind(name);
  if (kind == EntryKind::symlink || kind == EntryKind::other) dir.remove_entry(name);
  else if (kind == EntryKind::directory && dir.sub(name, false)->list().empty()) dir.remove_tree(name);
}

// Empties an exhausted delivery count, under its lock, while the inbox
// holds no message: the next delivery starts a new count (after whatever
// is pending then). False when that no longer holds.
bool start_new_count(const PerchPaths& perch, const RoomDir& dir, int err_fd) {
  const HeldLock turn = wait_for_delivery_turn(dir, perch.id, err_fd);
  if (parse_count(turn.content()) != std::numeric_limits<std::uint64_t>::max()) return false;
  const auto inbox = Inbox::open(dir);
  if (inbox) {
    const InboxScan scan = inbox->scan();
    if (scan.failure || !scan.messages.empty()) return false;
  }
  turn.replace_content("");
  return true;
}

std::vector<Mend> stale_temporaries(const FixScene& scene, const Findings& found) {
  std::vector<Mend> mends;
  for (const StaleTemporary& temporary : found.stale)
    mends.push_back({(scene.data / temporary.relative_dir / temporary.name).string(), temporary.perch_dir,
                     [&scene, &temporary] {
                       if (const auto dir = scene.root ? scene.root->descend(temporary.relative_dir, false)
                                                       : std::nullopt)
                         dir->remove_entry(temporary.name);
                       return true;
                     }});
  return mends;
}

// `entries` of perches, mended by `mend`.
std::vector<Mend> perch_entries(const std::vector<Mendable>& entries,
                                std::function<bool(const Mendable&, const RoomDir&)> mend) {
  std::vector<Mend> mends;
  for (const Mendable& entry : entries)
    mends.push_back({(entry.perch.dir / entry.name).string(), entry.perch.dir,
                     [&entry, mend] { return mend(entry, require_perch_dir(entry.perch)); }});
  return mends;
}

std::vector<Mend> bad_locks(const FixScene&, const Findings& found) {
  return perch_entries(found.bad_locks, [](const Mendable& lock, const RoomDir& dir) {
    mend_lock_file(dir, lock.name);
    return true;
  });
}

std::vector<Mend> exhausted_counts(const FixScene& scene, const Findings& found) {
  return perch_entries(found.exhausted_counts, [&scene](const Mendable& count, const RoomDir& dir) {
    return start_new_count(count.perch, dir, scene.context.err_fd);
  });
}

std::vector<Mend> torn_counters(const FixScene&, const Findings& found) {
  return perch_entries(found.torn_counters, [](const Mendable& counter, const RoomDir& dir) {
    repair_worker_counter(counter.perch, dir);
    return true;
  });
}

// What --fix mends before the orphans go: lock files first, so that a
// worker whose poller lock is a link is judged once the link has gone.
const MendKind kBeforeOrphans[] = {
    {stale_temporaries, "REMOVED:", "cannot remove: ", &Findings::temporaries},
    {bad_locks, "REMOVED:", "cannot remove: ", &Findings::locks},
};
// And after: nothing of a perch that went.
const MendKind kAfterOrphans[] = {
    {exhausted_counts, "REPAIRED:", "cannot start a new count: ", &Findings::counts},
    {torn_counters, "REPAIRED:", "cannot repair: ", &Findings::counters},
};

// Each entry of `kind`, but of no perch in `removed`: mended and said, its
// finding gone; or its finding (a new one where there was none) says why
// not.
void mend_all(const MendKind& kind, const FixScene& scene, const std::vector<fs::path>& removed, Findings& found) {
  std::vector<Finding>& findings = found.*kind.findings;
  for (const Mend& mend : kind.entries(scene, found)) {
    if (within(mend.perch_dir, removed)) continue;
    try {
      if (mend.apply()) {
        scene.context.say(printable(std::string(kind.done) + mend.path));
        std::erase_if(findings, [&](const Finding& finding) { return finding.subject == mend.path; });
      }
    } catch (const std::exception& error) {
      const std::string why = std::string(kind.failed) + error.what();
      bool noted = false;
      for (Finding& finding : findings) {
        if (finding.subject != mend.path) continue;
        finding.detail += "; " + why;
        noted = true;
      }
      if (!noted) findings.push_back({mend.path, why, mend.perch_dir});
    }
  }
}

// Removes the orphans that are nested <parent>-w<N> workers, each through
// worker_removal.h; `removed` gets the perches that went.
void remove_orphans(const ToolContext& context, Findings& found, std::vector<fs::path>& removed) {
  std::vector<Orphan> remaining;
  for (Orphan& orphan : found.orphans) {
    const auto parent = removable_worker_parent(orphan.perch);
    if (!parent || within(orphan.perch.dir, removed)) {
      if (!within(orphan.perch.dir, removed)) remaining.push_back(std::move(orphan));
      continue;
    }
    try {
      const WorkerRemoval removal = remove_orphaned_worker(orphan.perch, *parent);
      if (removal.merged) context.say(printable("kiv doctor: " + *removal.merged));
      if (removal.kept) {
        orphan.finding.detail += "; " + *removal.kept;
        remaining.push_back(std::move(orphan));
      } else if (removal.removed) {
        context.say("REMOVED:" + orphan.finding.subject);
        removed.push_back(orphan.perch.dir);
      }
    } catch (const std::exception& error) {
      orphan.finding.detail += std::string("; cannot remove: ") + error.what();
      remaining.push_back(std::move(orphan));
    }
  }
  found.orphans = std::move(remaining);
}

}  // namespace

void fix_all(const ToolContext& context, const fs::path& data, Findings& found) {
  std::vector<fs::path> removed;
  const auto root = RoomDir::open_root(data, false);
  const FixScene scene{context, data, root};
  for (const MendKind& kind : kBeforeOrphans) mend_all(kind, scene, removed, found);
  remove_orphans(context, found, removed);
  for (auto* findings : {&found.unreadable, &found.misplaced, &found.oversize, &found.counters, &found.counts,
                         &found.locks})
    forget_removed(*findings, removed);
  for (const MendKind& kind : kAfterOrphans) mend_all(kind, scene, removed, found);
}

}  // namespace kiv::doctor
