// `kiv doctor [--fix]`: finds what is wrong in the data directory and says
// so on standard error. Without --fix it changes nothing. With --fix it
// removes orphaned worker perches and temporaries that a writer left more
// than an hour ago. A worker is removed only when it is a directory named
// "<parent>-w<N>" under its parent's real nested/ directory and holds no
// pending message, and only after it is checked again under its parent's
// counter lock, so a worker that a hook is creating right now (its ready
// marker not yet written) is never mistaken for an orphan. Removal never
// follows a link. It never signals a process: holders are judged through
// the process table alone (process_liveness.h).
//
// Exit status: 0 when nothing is left to report (after --fix: once
// everything found was fixed), 1 otherwise.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "message_spool.h"
#include "perch_kind.h"
#include "printable_text.h"
#include "process_liveness.h"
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
  std::optional<PerchPaths> perch = std::nullopt;
};

// What became of an orphan under --fix.
struct Removal {
  bool removed = false;
  std::optional<std::string> kept;  // why it stays
};

struct StaleTemporary {
  PerchPaths owner;           // the perch whose files it sits among; empty id for sessions/
  fs::path relative_dir;      // its directory, relative to the data directory
  std::string name;
};

// Why a worker perch counts as orphaned, or nothing when it does not. Only
// nested workers and flat perches that say they are working count: a flat
// perch with a worker-like name may well be an agent's own.
std::optional<std::string> orphan_reason(const PerchPaths& perch, const ParsedRecord& record) {
  const auto* held = std::get_if<PerchRecord>(&record);
  if (!is_nested_worker(perch) && (held == nullptr || held->state != "working")) return std::nullopt;
  std::string reason;
  if (held != nullptr && !process_runs(held->pid)) reason = "holder " + std::to_string(held->pid) + " does not run";
  if (!perch_is_ready(perch)) reason += (reason.empty() ? "" : "; ") + std::string("no ready marker");
  if (reason.empty()) return std::nullopt;
  return reason;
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

std::string pending_note(std::size_t pending) {
  return "holds " + std::to_string(pending) + " pending message(s), so it is kept";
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

// Removes `orphan` unless, looked at again under its parent's counter lock,
// it has come alive, gone, or received a message.
Removal remove_orphan(const PerchPaths& orphan, const PerchPaths& parent) {
  const auto parent_dir = open_perch_dir(parent);
  const auto nested = parent_dir ? parent_dir->sub(kNestedDir, false) : std::nullopt;
  if (!nested) return {};  // went with an orphaned parent worker
  const WorkerCounterLock lock(*parent_dir);
  if (nested->kind(orphan.id) != EntryKind::directory) return {};
  if (!orphan_reason(orphan, read_perch_record(orphan))) return {false, "it came alive"};
  if (const auto pending = pending_message_names(orphan).size(); pending > 0) return {false, pending_note(pending)};
  nested->remove_tree(orphan.id);
  return {true, std::nullopt};
}

void find_stale_temporaries(const RoomDir& dir, const PerchPaths& owner, const fs::path& relative,
                            std::vector<StaleTemporary>& out) {
  for (const DirEntry& entry : dir.list()) {
    if (entry.kind != EntryKind::regular || !is_temporary_name(entry.name)) continue;
    if (dir.age_seconds(entry.name).value_or(0) > kStaleTemporarySeconds) out.push_back({owner, relative, entry.name});
  }
}

std::vector<StaleTemporary> stale_temporaries(const fs::path& data, const std::vector<PerchPaths>& perches) {
  std::vector<StaleTemporary> found;
  const auto root = RoomDir::open_root(data, false);
  if (!root) return found;
  for (const PerchPaths& perch : perches) {
    const fs::path relative = perch.dir.lexically_relative(data);
    if (const auto dir = root->descend(relative, false)) {
      find_stale_temporaries(*dir, perch, relative, found);
      if (dir->kind(kIncomingDir) == EntryKind::directory)
        find_stale_temporaries(*dir->sub(kIncomingDir, false), perch, relative / kIncomingDir, found);
    }
  }
  if (root->kind(kSessionsDir) == EntryKind::directory)
    find_stale_temporaries(*root->sub(kSessionsDir, false), PerchPaths{}, kSessionsDir, found);
  return found;
}

}  // namespace

int run_doctor(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  const bool fix = parse_command_args(command, args, {.flags = {"--fix"}}).has("--fix");
  const fs::path& data = context.data_dir();

  const PerchScan scan = scan_perches(data);
  std::vector<Finding> misplaced;
  for (const std::string& problem : scan.problems) misplaced.push_back({problem, ""});
  std::vector<Finding> orphans;
  std::vector<Finding> unreadable;
  for (const PerchPaths& perch : scan.perches) {
    const ParsedRecord record = read_perch_record(perch);
    if (const auto* problem = std::get_if<RecordProblem>(&record))
      unreadable.push_back({perch.id, perch.record().string() + ": " + problem->what});
    for (const std::string& problem : scan_inbox(perch).problems) misplaced.push_back({problem, ""});
    if (auto reason = orphan_reason(perch, record)) {
      if (!removable_worker_parent(perch)) *reason += "; not a nested <parent>-w<N> worker, so --fix keeps it";
      else if (const auto pending = pending_message_names(perch).size(); pending > 0 && !fix)
        *reason += "; " + pending_note(pending);
      orphans.push_back({perch.id, *reason, perch});
    }
  }
  std::vector<Finding> temporaries;
  std::vector<StaleTemporary> stale = stale_temporaries(data, scan.perches);

  if (fix) {
    const auto root = RoomDir::open_root(data, false);
    for (const StaleTemporary& temporary : stale) {
      const fs::path path = data / temporary.relative_dir / temporary.name;
      try {
        if (const auto dir = root ? root->descend(temporary.relative_dir, false) : std::nullopt)
          dir->remove_entry(temporary.name);
        context.say(printable("REMOVED:" + path.string()));
      } catch (const std::exception& error) {
        temporaries.push_back({path.string(), std::string("cannot remove: ") + error.what()});
      }
    }
    std::vector<Finding> remaining;
    for (const Finding& orphan : orphans) {
      const auto parent = removable_worker_parent(*orphan.perch);
      try {
        if (!parent) {
          remaining.push_back(orphan);
        } else if (const Removal removal = remove_orphan(*orphan.perch, *parent); removal.kept) {
          remaining.push_back({orphan.subject, orphan.detail + "; " + *removal.kept});
        } else if (removal.removed) {
          context.say("REMOVED:" + orphan.subject);
        }
      } catch (const std::exception& error) {
        remaining.push_back({orphan.subject, orphan.detail + "; cannot remove: " + error.what()});
      }
    }
    orphans = std::move(remaining);
  } else {
    for (const StaleTemporary& temporary : stale)
      temporaries.push_back({(data / temporary.relative_dir / temporary.name).string(),
                             "left by a writer more than an hour ago"});
  }

  report(context, "orphan worker perches detected", orphans);
  report(context, "perch records that cannot be read", unreadable);
  report(context, "entries kiv does not follow or use", misplaced);
  report(context, "stale temporary files", temporaries);
  if (orphans.empty() && unreadable.empty() && misplaced.empty() && temporaries.empty()) {
    context.say("kiv doctor: " + std::to_string(scan.perches.size()) + " perch(es) checked, " +
                (fix ? "no problems remain" : "no problems found"));
    return kExitOk;
  }
  if (!fix && (!orphans.empty() || !stale.empty()))
    context.say("Remove orphaned worker perches and stale temporary files with: kiv doctor --fix");
  return kExitRefused;
}

}  // namespace kiv
