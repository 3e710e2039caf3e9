// `kiv doctor [--fix]`: finds what is wrong in the data directory and says
// so on standard error. Without --fix it changes nothing. With --fix it
// removes orphaned worker perches, checking each again under its parent's
// counter lock, so a worker that a hook is creating right now (its ready
// marker not yet written) is never mistaken for an orphan. It never signals
// a process: holders are judged through /proc alone.
//
// Exit status: 0 when nothing is left to report, 1 otherwise.
#include <variant>

#include "command_args.h"
#include "commands.h"
#include "perch_kind.h"
#include "process_liveness.h"
#include "tool_error.h"
#include "worker_perch.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

struct Finding {
  PerchPaths perch;
  std::string detail;
};

// Why a worker perch counts as orphaned, or nothing when it does not. Only
// nested workers and flat perches that say they are working count: a flat
// perch with a worker-like name may well be an agent's own.
std::optional<std::string> orphan_reason(const PerchPaths& perch, const ParsedRecord& record) {
  const auto* held = std::get_if<PerchRecord>(&record);
  if (!is_nested_worker(perch) && (held == nullptr || held->state != "working")) return std::nullopt;
  std::string reason;
  if (held != nullptr && !process_runs(held->pid)) reason = "holder " + std::to_string(held->pid) + " does not run";
  std::error_code ignored;
  if (!fs::exists(perch.ready(), ignored)) reason += (reason.empty() ? "" : "; ") + std::string("no ready marker");
  if (reason.empty()) return std::nullopt;
  return reason;
}

void report(const ToolContext& context, std::string_view heading, const std::vector<Finding>& findings) {
  if (findings.empty()) return;
  std::string ids;
  for (const Finding& finding : findings) ids += (ids.empty() ? "" : ", ") + finding.perch.id;
  context.say(std::string(heading) + ": " + ids);
  for (const Finding& finding : findings) context.say("  " + finding.perch.id + ": " + finding.detail);
}

// Removes `orphan` unless, looked at again under its parent's counter lock,
// it has come alive or gone. Flat workers have no parent lock to take.
bool remove_orphan(const Finding& orphan) {
  std::error_code ignored;
  if (!fs::exists(orphan.perch.dir, ignored)) return false;  // went with an orphaned parent worker
  std::optional<WorkerCounterLock> lock;
  if (is_nested_worker(orphan.perch))
    lock.emplace(PerchPaths{"", orphan.perch.dir.parent_path().parent_path()});
  if (!orphan_reason(orphan.perch, read_perch_record(orphan.perch.record()))) return false;
  fs::remove_all(orphan.perch.dir);
  return true;
}

}  // namespace

int run_doctor(const ToolContext& context, const Command& command, std::span<const std::string> args) {
  const bool fix = parse_command_args(command, args, {.flags = {"--fix"}}).has("--fix");

  std::vector<Finding> orphans;
  std::vector<Finding> unreadable;
  const std::vector<PerchPaths> perches = all_perches(context.data_dir());
  for (const PerchPaths& perch : perches) {
    const ParsedRecord record = read_perch_record(perch.record());
    if (const auto* problem = std::get_if<RecordProblem>(&record))
      unreadable.push_back({perch, perch.record().string() + ": " + problem->what});
    if (auto reason = orphan_reason(perch, record)) orphans.push_back({perch, *reason});
  }

  if (fix) {
    std::vector<Finding> remaining;
    for (const Finding& orphan : orphans) {
      try {
        if (remove_orphan(orphan)) context.say("REMOVED:" + orphan.perch.id);
      } catch (const std::exception& error) {
        remaining.push_back({orphan.perch, orphan.detail + "; cannot remove: " + error.what()});
      }
    }
    orphans = std::move(remaining);
  }

  report(context, "orphan worker perches detected", orphans);
  report(context, "perch records that cannot be read", unreadable);
  if (orphans.empty() && unreadable.empty()) {
    context.say("kiv doctor: " + std::to_string(perches.size()) + " perch(es) checked, no problems found");
    return kExitOk;
  }
  if (!fix && !orphans.empty()) context.say("Remove orphaned worker perches with: kiv doctor --fix");
  return kExitRefused;
}

}  // namespace kiv
