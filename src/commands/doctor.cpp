// `kiv doctor [--fix]`: finds what is wrong in the data directory and says
// so on standard error. Without --fix it changes nothing. With --fix it
// finishes removals that an earlier run left cut short, removes
// temporaries that a writer left more than an hour ago, removes orphaned
// worker perches (worker_perch.h says how, and why nothing live or pending
// goes with them), and sets a worker counter that holds no number to the
// highest worker number in use. A worker is removed only when it is a
// directory named "<parent>-w<N>" under its parent's real nested/
// directory. Removal never follows a link. It never signals a process:
// holders are judged by their poller's lock, then the process table
// (perch_lifecycle.h).
//
// Each perch is opened once, and its record, inbox, counter and liveness
// are those of that one directory.
//
// Exit status: 0 when nothing is left to report (after --fix: once
// everything found was fixed; what --fix removed is no longer a problem),
// 1 otherwise.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "inbox.h"
#include "perch_kind.h"
#include "printable_text.h"
#include "temporary_name.h"
#include "tool_error.h"
#include "worker_perch.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A writer that has not renamed its temporary within this long has died.
constexpr std::int64_t kStaleTemporarySeconds = 3600;

struct Finding {
  std::string subject;  // a perch id or a path
  std::string detail;
  fs::path perch_dir = {};  // the perch it belongs to; empty for none
};

struct Orphan {
  Finding finding;
  PerchPaths perch;
};

struct StaleTemporary {
  fs::path perch_dir;     // the perch whose files it sits among; empty for sessions/
  fs::path relative_dir;  // its directory, relative to the data directory
  std::string name;
};

// What one look at the data directory found.
struct Findings {
  std::vector<Orphan> orphans;
  std::vector<Finding> unreadable;
  std::vector<Finding> misplaced;
  std::vector<Finding> oversize;
  std::vector<Finding> counters;
  std::vector<PerchPaths> torn_counters;  // the perches whose counter --fix mends
  std::vector<Finding> cut_short;
  std::vector<Finding> temporaries;
  std::vector<StaleTemporary> stale;
};

// Only nested workers and flat perches that say they are working count as
// orphans: a flat perch with a worker-like name may well be an agent's own.
std::optional<std::string> orphan_reason(const PerchPaths& perch, const RoomDir& dir, const ParsedRecord& record) {
  const auto* held = std::get_if<PerchRecord>(&record);
  if (!is_nested_worker(perch) && (held == nullptr || held->state != "working")) return std::nullopt;
  return orphan_reason(dir, record);
}

// The parent of a nested worker whose name is "<parent>-w<N>"; nothing for
// any other perch, which --fix never removes.
std::optional<PerchPaths> removable_worker_parent(const PerchPaths& perch) {
  if (!is_nested_worker(perch)) return std::nullopt;
  const fs::path parent_dir = perch.dir.parent_path().parent_path();
  PerchPaths parent{parent_dir.filename().string(), parent_dir, perch.root};
  if (worker_number(parent.id, perch.id) == 0) return std::nullopt;
  return parent;
}

// "<heading>: <subjects>", then a line per finding; a finding without a
// detail (a path and what is wrong with it) is its own line.
void report(const ToolContext& context, std::string_view heading, const std::vector<Finding>& findings) {
  if (findings.empty()) return;
  if (findings.front().detail.empty()) {
    context.say(std::string(heading) + ":");
    for (const Finding& finding : findings) context.say(printable("  " + finding.subject));
    return;
  }
  std::string subjects;
  for (const Finding& finding : findings) subjects += (subjects.empty() ? "" : ", ") + finding.subject;
  context.say(std::string(heading) + ": " + printable(subjects));
  for (const Finding& finding : findings) context.say(printable("  " + finding.subject + ": " + finding.detail));
}

void find_stale_temporaries(const RoomDir& dir, const fs::path& perch_dir, const fs::path& relative,
                            std::vector<StaleTemporary>& out) {
  for (const DirEntry& entry : dir.list()) {
    if (entry.kind != EntryKind::regular || !is_temporary_name(entry.name)) continue;
    if (dir.age_seconds(entry.name).value_or(0) > kStaleTemporarySeconds)
      out.push_back({perch_dir, relative, entry.name});
  }
}

// Everything doctor reports about the perch in `dir`.
void look_at_perch(const PerchPaths& perch, const RoomDir& dir, bool fix, Findings& found) {
  const ParsedRecord record = read_perch_record(dir);
  if (const auto* problem = std::get_if<RecordProblem>(&record))
    found.unreadable.push_back({perch.id, perch.record().string() + ": " + problem->what, perch.dir});

  std::optional<InboxScan> inbox;
  try {
    if (const auto opened = Inbox::open(dir)) {
      inbox = opened->scan();
      for (const std::string& name : inbox->messages)
        if (opened->dir().file_size(name).value_or(0) > kMaxSpoolFileBytes)
          found.oversize.push_back({(opened->dir().path() / name).string(),
                                    "larger than " + std::to_string(kMaxSpoolFileBytes) +
                                        " bytes: kiv poll leaves it in place and kiv doctor --fix never removes a "
                                        "message; move it away yourself",
                                    perch.dir});
    } else {
      inbox = InboxScan{};
    }
  } catch (const std::exception& error) {
    inbox = InboxScan{{}, {error.what()}, error.what()};
  }
  for (const std::string& problem : inbox->problems) found.misplaced.push_back({problem, "", perch.dir});

  if (const auto problem = worker_counter_problem(dir)) {
    found.counters.push_back({(perch.dir / ".working-counter").string(), problem->what, perch.dir});
    if (problem->mendable) found.torn_counters.push_back(perch);
  }

  if (auto reason = orphan_reason(perch, dir, record)) {
    if (!removable_worker_parent(perch)) *reason += "; not a nested <parent>-w<N> worker, so --fix keeps it";
    else if (inbox->failure) *reason += "; its inbox cannot be listed, so it is kept";
    else if (!inbox->messages.empty() && !fix)
      *reason += "; holds " + std::to_string(inbox->messages.size()) + " pending message(s), so it is kept";
    found.orphans.push_back({{perch.id, *reason, perch.dir}, perch});
  }

  const fs::path relative = perch.dir.lexically_relative(perch.root);
  find_stale_temporaries(dir, perch.dir, relative, found.stale);
  if (dir.kind(kIncomingDir) == EntryKind::directory)
    find_stale_temporaries(*dir.sub(kIncomingDir, false), perch.dir, relative / kIncomingDir, found.stale);
}

Findings look(const fs::path& data, const PerchScan& scan, bool fix) {
  Findings found;
  for (const std::string& problem : scan.problems) found.misplaced.push_back({problem, ""});
  for (const PerchPaths& perch : scan.perches) {
    try {
      if (const auto dir = open_perch_dir(perch)) look_at_perch(perch, *dir, fix, found);
    } catch (const std::exception& error) {
      found.misplaced.push_back({error.what(), "", perch.dir});
    }
  }
  try {
    const auto root = RoomDir::open_root(data, false);
    if (root && root->kind(kSessionsDir) == EntryKind::directory)
      find_stale_temporaries(*root->sub(kSessionsDir, false), {}, kSessionsDir, found.stale);
  } catch (const std::exception& error) {
    found.misplaced.push_back({error.what(), ""});
  }
  return found;
}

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

void fix_all(const ToolContext& context, const fs::path& data, Findings& found) {
  std::vector<fs::path> removed;
  const auto root = RoomDir::open_root(data, false);
  for (const StaleTemporary& temporary : found.stale) {
    const fs::path path = data / temporary.relative_dir / temporary.name;
    try {
      if (const auto dir = root ? root->descend(temporary.relative_dir, false) : std::nullopt)
        dir->remove_entry(temporary.name);
      context.say(printable("REMOVED:" + path.string()));
    } catch (const std::exception& error) {
      found.temporaries.push_back({path.string(), std::string("cannot remove: ") + error.what(), temporary.perch_dir});
    }
  }
  std::vector<Orphan> remaining;
  for (Orphan& orphan : found.orphans) {
    const auto parent = removable_worker_parent(orphan.perch);
    if (!parent || within(orphan.perch.dir, removed)) {
      if (!within(orphan.perch.dir, removed)) remaining.push_back(std::move(orphan));
      continue;
    }
    try {
      const WorkerRemoval removal = remove_orphaned_worker(orphan.perch, *parent);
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
  for (auto* findings : {&found.unreadable, &found.misplaced, &found.oversize, &found.counters})
    forget_removed(*findings, removed);

  for (const PerchPaths& parent : found.torn_counters) {
    if (within(parent.dir, removed)) continue;
    const std::string path = (parent.dir / ".working-counter").string();
    try {
      repair_worker_counter(parent, require_perch_dir(parent));
      context.say(printable("REPAIRED:" + path));
      std::erase_if(found.counters, [&](const Finding& finding) { return finding.subject == path; });
    } catch (const std::exception& error) {
      for (Finding& finding : found.counters)
        if (finding.subject == path) finding.detail += std::string("; cannot repair: ") + error.what();
    }
  }
}

}  // namespace

int run_doctor(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  const bool fix = parse_command_args(command, args, {.flags = {"--fix"}}).has("--fix");
  const fs::path& data = context.data_dir();

  // What an earlier --fix left half done comes first, so that a worker it
  // puts back is judged with the others.
  std::vector<Finding> cut_short;
  try {
    for (const CutShortRemoval& removal : fix ? finish_cut_short_removals(data) : cut_short_removals(data)) {
      if (removal.removed) context.say("REMOVED:" + removal.id);
      else if (removal.restored) context.say("kiv doctor: put " + removal.id + " back in place: " + removal.note);
      else cut_short.push_back({removal.path, removal.note});
    }
  } catch (const std::exception& error) {
    cut_short.push_back({(data / kTrashDir).string(), std::string("cannot be looked at: ") + error.what()});
  }

  const PerchScan scan = scan_perches(data);
  Findings found = look(data, scan, fix);
  found.cut_short = std::move(cut_short);
  if (fix) {
    fix_all(context, data, found);
  } else {
    for (const StaleTemporary& temporary : found.stale)
      found.temporaries.push_back({(data / temporary.relative_dir / temporary.name).string(),
                                   "left by a writer more than an hour ago"});
  }

  std::vector<Finding> orphans;
  for (const Orphan& orphan : found.orphans) orphans.push_back(orphan.finding);
  report(context, "orphan worker perches detected", orphans);
  report(context, "perch records that cannot be read", found.unreadable);
  report(context, "entries kiv does not follow or use", found.misplaced);
  report(context, "messages kiv poll cannot hand over", found.oversize);
  report(context, "worker counters the hook cannot use", found.counters);
  report(context, "removals cut short", found.cut_short);
  report(context, "stale temporary files", found.temporaries);
  if (orphans.empty() && found.unreadable.empty() && found.misplaced.empty() && found.oversize.empty() &&
      found.counters.empty() && found.cut_short.empty() && found.temporaries.empty()) {
    context.say("kiv doctor: " + std::to_string(scan.perches.size()) + " perch(es) checked, " +
                (fix ? "no problems remain" : "no problems found"));
    return kExitOk;
  }
  if (!fix && (!orphans.empty() || !found.stale.empty() || !found.torn_counters.empty() || !found.cut_short.empty()))
    context.say("Fix what can be fixed safely (orphaned workers, stale temporaries, torn worker counters, cut-short "
                "removals) with: kiv doctor --fix");
  return kExitRefused;
}

}  // namespace kiv
