// `kiv doctor [--fix]`: finds what is wrong in the data directory and says
// so on standard error. Without --fix it changes nothing. With --fix it
// finishes removals that an earlier run left cut short, removes
// temporaries that a writer left more than an hour ago, removes orphaned
// worker perches (worker_removal.h says how, and why nothing live or pending
// goes with them), and sets a worker counter that holds no number to the
// highest worker number in use. A lock file that is no regular file but
// holds nothing (a link, a FIFO, an empty directory) is removed, and kiv
// makes it anew; an exhausted count starts again where that is safe. What
// --fix does not mend says so, and what a person does about it. A worker is
// removed only when it is a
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
#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "inbox.h"
#include "perch_kind.h"
#include "printable_text.h"
#include "temporary_name.h"
#include "tool_error.h"
#include "worker_removal.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A writer that has not renamed its temporary within this long has died.
constexpr std::int64_t kStaleTemporarySeconds = 3600;

struct Finding {
  std::string subject;  // a perch id or a path
  std::string detail;
  fs::path perch_dir = {};  // the perch it belongs to; empty for none
  bool fixable = false;     // kiv doctor --fix mends it
};

// An entry of a perch that --fix mends: a lock file, or its delivery count.
struct Mendable {
  PerchPaths perch;
  std::string name;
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
  std::vector<Finding> untrusted;  // directories another user controls, each named once
  std::vector<Finding> too_deep;  // kiv's own nested/ directories below the walks' bound
  std::vector<Finding> oversize;
  std::vector<Finding> counters;
  std::vector<PerchPaths> torn_counters;  // the perches whose counter --fix mends
  std::vector<Finding> counts;            // delivery counts
  std::vector<Mendable> exhausted_counts;
  std::vector<Finding> locks;
  std::vector<Mendable> bad_locks;
  std::vector<Finding> cut_short;
  std::vector<Finding> temporaries;
  std::vector<StaleTemporary> stale;
};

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
void report(const ToolContext& context, std::string_view heading, const std::vector<Finding>& findings,
            std::string_view footer = {}) {
  if (findings.empty()) return;
  if (findings.front().detail.empty()) {
    context.say(std::string(heading) + ":");
    for (const Finding& finding : findings) context.say(printable("  " + finding.subject));
    if (!footer.empty()) context.say("  " + std::string(footer));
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

// The delivery count's number when it holds one, as kiv deliver reads it.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 20 || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What keeps kiv deliver from numbering messages to the perch: a .sequence
// that is no regular file, has more than one link, or is exhausted. A count
// that holds no number is not one: deliver starts a new count after it.
// `pending`: the messages in its inbox, when known.
void look_at_count(const PerchPaths& perch, const RoomDir& dir, std::optional<std::size_t> pending,
                   Findings& found) {
  constexpr std::size_t kCountCap = 64;
  const FileRead read = dir.read(kSequenceFile, kCountCap);
  if (read.kind == EntryKind::missing && !read.failed) return;
  const std::string path = (perch.dir / kSequenceFile).string();
  const std::string refusal = ", so kiv deliver refuses every message to " + perch.id;
  if (read.kind != EntryKind::regular || read.failed) {
    found.counts.push_back({path, read.problem + refusal + "; kiv doctor --fix leaves it: remove it yourself (a link goes, "
                                                           "never its target), and the next delivery starts a new count",
                            perch.dir});
    return;
  }
  if (const auto links = dir.link_count(kSequenceFile); links && *links > 1) {
    found.counts.push_back({path, "has " + std::to_string(*links) + " links (" + std::string(kLinkedCounterCause) + ")" +
                                      refusal + "; kiv doctor --fix never changes a linked file: remove this name "
                                                "yourself (rm '" + path + "'; the other names keep their content), "
                                                "and the next delivery starts a new count after the messages that wait",
                            perch.dir});
    return;
  }
  if (!read.text || parse_count(*read.text) != std::numeric_limits<std::uint64_t>::max()) return;
  if (pending == std::size_t{0}) {
    found.counts.push_back({path, "is exhausted" + refusal + "; its inbox holds no message, so kiv doctor --fix starts "
                                                           "a new count",
                            perch.dir, true});
    found.exhausted_counts.push_back({perch, std::string(kSequenceFile)});
  } else {
    found.counts.push_back({path, "is exhausted" + refusal + "; kiv doctor --fix starts a new count only once its inbox "
                                                           "is empty, so that no message overtakes another: kiv poll " +
                                      perch.id + " --once hands them over, then run kiv doctor --fix",
                            perch.dir});
  }
}

// Lock files that are no regular file. A lock file holds nothing, so one
// that a link, a FIFO or an empty directory stands in for can be made anew;
// a directory that holds something is left to a person.
void look_at_locks(const PerchPaths& perch, const RoomDir& dir, Findings& found) {
  for (const std::string_view name : {kUseLockFile, kPollerLockFile, kDrainLockFile}) {
    const EntryKind kind = dir.kind(name);
    if (kind == EntryKind::missing || kind == EntryKind::regular) continue;
    const std::string path = (perch.dir / name).string();
    const std::string what = std::string(describe(kind)) + " where kiv expects a lock file, so kiv refuses it";
    if (kind == EntryKind::directory && !dir.sub(name, false)->list().empty()) {
      found.locks.push_back({path, what + "; it holds entries kiv did not make, so kiv doctor --fix leaves it: move "
                                          "it away yourself, and kiv makes the lock file anew",
                             perch.dir});
      continue;
    }
    found.locks.push_back({path, what + "; a lock file holds nothing, so kiv doctor --fix removes it (the entry itself, "
                                        "never what it points to) and kiv makes it anew",
                           perch.dir, true});
    found.bad_locks.push_back({perch, std::string(name)});
  }
}

// Everything doctor reports about the perch in `dir`.
void look_at_perch(const PerchPaths& perch, const RoomDir& dir, bool fix, Findings& found) {
  const ParsedRecord record = read_perch_record(dir);
  if (const auto* problem = std::get_if<RecordProblem>(&record))
    found.unreadable.push_back({perch.id,
                                perch.record().string() + ": " + problem->what +
                                    "; kiv doctor --fix leaves it (unless it removes the worker): kiv setup " +
                                    perch.id + " writes a new one",
                                perch.dir});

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
    found.counters.push_back({(perch.dir / kWorkerCounterFile).string(),
                              problem->what + (problem->mendable ? "; kiv doctor --fix sets it to the highest "
                                                                   "worker number in use"
                                                                 : ""),
                              perch.dir, problem->mendable});
    if (problem->mendable) found.torn_counters.push_back(perch);
  }
  look_at_count(perch, dir, inbox->failure ? std::nullopt : std::optional(inbox->messages.size()), found);
  look_at_locks(perch, dir, found);

  if (auto reason = orphan_reason(perch, dir, record)) {
    bool fixable = false;
    if (!removable_worker_parent(perch))
      *reason += "; not a nested <parent>-w<N> worker, so --fix keeps it: hand its messages over (kiv poll " +
                 perch.id + " --once) and remove it yourself when it is done with";
    else if (inbox->failure) *reason += "; its inbox cannot be listed, so it is kept";
    else if (!inbox->messages.empty() && !fix)
      *reason += "; holds " + std::to_string(inbox->messages.size()) + " pending message(s), so it is kept; kiv poll " +
                 perch.id + " --once hands them over, and then kiv doctor --fix removes it";
    else fixable = true;
    found.orphans.push_back({{perch.id, *reason, perch.dir, fixable}, perch});
  }

  const fs::path relative = perch.dir.lexically_relative(perch.root);
  find_stale_temporaries(dir, perch.dir, relative, found.stale);
  if (dir.kind(kIncomingDir) == EntryKind::directory)
    find_stale_temporaries(*dir.sub(kIncomingDir, false), perch.dir, relative / kIncomingDir, found.stale);
}

// The directories beside kivery/ that commands reach (sessions/, agents/
// and each agent's own): anything else standing there is refused by them.
void look_at_directories(const RoomDir& root, Findings& found) {
  const auto misplaced = [&found](const RoomDir& dir, const std::string& name, EntryKind kind) {
    found.misplaced.push_back({(dir.path() / name).string() + ": " + std::string(describe(kind)) +
                                   " where kiv expects a directory",
                               ""});
  };
  for (const std::string_view name : {kSessionsDir, kAgentsDir}) {
    const EntryKind kind = root.kind(name);
    if (kind != EntryKind::missing && kind != EntryKind::directory) misplaced(root, std::string(name), kind);
  }
  if (root.kind(kAgentsDir) != EntryKind::directory) return;
  const auto agents = root.sub(kAgentsDir, false);
  for (const DirEntry& entry : agents->list())
    if (entry.kind != EntryKind::directory) misplaced(*agents, entry.name, entry.kind);
}

void note_untrusted(Findings& found, const std::string& what) {
  if (std::none_of(found.untrusted.begin(), found.untrusted.end(),
                   [&](const Finding& finding) { return finding.subject == what; }))
    found.untrusted.push_back({what, ""});
}

Findings look(const fs::path& data, const PerchScan& scan, bool fix) {
  Findings found;
  for (const std::string& problem : scan.problems) found.misplaced.push_back({problem, ""});
  for (const std::string& problem : scan.unlisted) found.misplaced.push_back({problem, ""});
  for (const std::string& problem : scan.untrusted) note_untrusted(found, problem);
  for (const fs::path& nested : scan.too_deep) found.too_deep.push_back({nested.string(), ""});
  for (const PerchPaths& perch : scan.perches) {
    try {
      // A worker is looked at under its parent's counter lock: one that a
      // hook is still making, or another kiv doctor --fix removing, is seen
      // once that is done, not half made.
      std::optional<WorkerCounterLock> turn;
      if (const auto parent = removable_worker_parent(perch))
        if (const auto parent_dir = open_perch_dir(*parent)) turn = counter_lock_if_present(*parent_dir);
      if (const auto dir = open_perch_dir(perch)) look_at_perch(perch, *dir, fix, found);
    } catch (const UntrustedDirectory& error) {
      note_untrusted(found, error.what());
    } catch (const std::exception& error) {
      found.misplaced.push_back({error.what(), "", perch.dir});
    }
  }
  try {
    const auto root = RoomDir::open_root(data, false);
    if (root && root->kind(kSessionsDir) == EntryKind::directory)
      find_stale_temporaries(*root->sub(kSessionsDir, false), {}, kSessionsDir, found.stale);
    if (root) look_at_directories(*root, found);
  } catch (const UntrustedDirectory& error) {
    note_untrusted(found, error.what());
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
  // Lock files first: a worker whose poller lock is a link is judged once
  // the link has gone.
  for (const Mendable& lock : found.bad_locks) {
    const std::string path = (lock.perch.dir / lock.name).string();
    try {
      mend_lock_file(require_perch_dir(lock.perch), lock.name);
      context.say(printable("REMOVED:" + path));
      std::erase_if(found.locks, [&](const Finding& finding) { return finding.subject == path; });
    } catch (const std::exception& error) {
      for (Finding& finding : found.locks)
        if (finding.subject == path) finding.detail += std::string("; cannot remove: ") + error.what();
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
  for (auto* findings : {&found.unreadable, &found.misplaced, &found.oversize, &found.counters, &found.counts,
                         &found.locks})
    forget_removed(*findings, removed);

  for (const Mendable& count : found.exhausted_counts) {
    if (within(count.perch.dir, removed)) continue;
    const std::string path = (count.perch.dir / count.name).string();
    try {
      if (start_new_count(count.perch, require_perch_dir(count.perch), context.err_fd)) {
        context.say(printable("REPAIRED:" + path));
        std::erase_if(found.counts, [&](const Finding& finding) { return finding.subject == path; });
      }
    } catch (const std::exception& error) {
      for (Finding& finding : found.counts)
        if (finding.subject == path) finding.detail += std::string("; cannot start a new count: ") + error.what();
    }
  }

  for (const PerchPaths& parent : found.torn_counters) {
    if (within(parent.dir, removed)) continue;
    const std::string path = (parent.dir / kWorkerCounterFile).string();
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

int run_doctor(const ToolContext& context, const Command&, const CommandArgs& args) {
  const bool fix = args.has("--fix");
  const fs::path& data = context.data_dir();

  // What an earlier --fix left half done comes first, so that a worker it
  // puts back is judged with the others.
  std::vector<Finding> cut_short;
  try {
    for (const CutShortRemoval& removal : fix ? finish_cut_short_removals(data) : cut_short_removals(data)) {
      if (removal.merged) context.say(printable("kiv doctor: " + *removal.merged));
      if (removal.removed) context.say(printable("REMOVED:" + (removal.foreign_link ? removal.path : removal.id)));
      else if (removal.restored) context.say("kiv doctor: put " + removal.id + " back in place: " + removal.note);
      else cut_short.push_back({removal.path, removal.note, {}, removal.mendable});
    }
  } catch (const UntrustedDirectory&) {
    // Said once, with the directories the walk finds others control.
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
                                   "left by a writer more than an hour ago", {}, true});
  }

  std::vector<Finding> orphans;
  for (const Orphan& orphan : found.orphans) orphans.push_back(orphan.finding);
  report(context, "orphan worker perches detected", orphans);
  report(context, "perch records that cannot be read", found.unreadable);
  report(context, "entries kiv does not follow or use", found.misplaced,
         "kiv doctor --fix leaves these: kiv neither follows a link nor reads a special file there; move each away or "
         "remove it yourself (removing a link leaves its target)");
  report(context, "directories another user could change", found.untrusted,
         "kiv uses none of what is in them; kiv doctor --fix leaves these: each says the chmod or chown that makes it "
         "safe");
  report(context, "workers nested deeper than kiv follows", found.too_deep,
         "kiv list, stop --all and doctor do not reach workers below " + std::to_string(kMaxWorkerNesting) +
             " levels, and the hook makes none there; they may hold messages, and kiv doctor --fix leaves them");
  report(context, "messages kiv poll cannot hand over", found.oversize);
  report(context, "worker counters the hook cannot use", found.counters);
  report(context, "delivery counts kiv deliver cannot use", found.counts);
  report(context, "lock files kiv cannot use", found.locks);
  report(context, "removals cut short", found.cut_short);
  report(context, "stale temporary files", found.temporaries);
  const std::vector<const std::vector<Finding>*> all = {&orphans,          &found.unreadable, &found.misplaced, &found.untrusted,
                                                        &found.oversize,   &found.counters,   &found.counts,
                                                        &found.locks,      &found.cut_short,  &found.temporaries,
                                                        &found.too_deep};
  if (std::all_of(all.begin(), all.end(), [](const auto* findings) { return findings->empty(); })) {
    context.say("kiv doctor: " + std::to_string(scan.perches.size()) + " perch(es) checked, " +
                (fix ? "no problems remain" : "no problems found"));
    return kExitOk;
  }
  if (!fix) {
    // Named by what was found, so that the line never promises a fix for a
    // finding that --fix leaves to a person.
    std::string fixable;
    const auto add = [&fixable](const std::vector<Finding>& findings, std::string_view kind) {
      if (std::any_of(findings.begin(), findings.end(), [](const Finding& finding) { return finding.fixable; }))
        fixable += (fixable.empty() ? "" : ", ") + std::string(kind);
    };
    add(orphans, "orphaned workers");
    add(found.temporaries, "stale temporaries");
    add(found.counters, "worker counters");
    add(found.counts, "exhausted delivery counts");
    add(found.locks, "lock files");
    add(found.cut_short, "cut-short removals");
    if (!fixable.empty())
      context.say("Fix what can be fixed safely (" + fixable + ") with: kiv doctor --fix");
    else
      context.say("kiv doctor --fix changes none of this; each finding above says what to do about it");
  }
  return kExitRefused;
}

}  // namespace kiv
