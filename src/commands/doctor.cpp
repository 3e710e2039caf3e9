// `kiv doctor [--fix]`: finds what is wrong in the data directory
// (doctor_findings.h) and says so on standard error, under a heading per
// kind of finding. Without --fix it changes nothing. With --fix it first
// finishes removals that an earlier run left cut short, then mends what
// can be mended safely (doctor_fixes.h); what --fix does not mend says so,
// and what a person does about it. A worker is removed only when it is a
// directory named "<parent>-w<N>" under its parent's real nested/
// directory. Removal never follows a link. It never signals a process:
// holders are judged by their poller's lock, then the process table
// (perch_lifecycle.h).
//
// Exit status: 0 when nothing is left to report (after --fix: once
// everything found was fixed; what --fix removed is no longer a problem),
// 1 otherwise.
#include <algorithm>

#include "command_args.h"
#include "commands.h"
#include "doctor_findings.h"
#include "doctor_fixes.h"
#include "printable_text.h"
#include "tool_error.h"
#include "worker_removal.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

using doctor::Finding;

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

// One kind of finding as the report says it: its heading, its findings,
// and a closing line for a list of paths.
struct Section {
  std::string_view heading;
  const std::vector<Finding>* findings;
  std::string footer = {};
};

// The report's sections, in the order it says them.
std::vector<Section> sections(const doctor::Findings& found, const std::vector<Finding>& orphans) {
  return {
      {"orphan worker perches detected", &orphans},
      {"perch records that cannot be read", &found.unreadable},
      {"entries kiv does not follow or use", &found.misplaced,
       "kiv doctor --fix leaves these: kiv neither follows a link nor reads a special file there; move each away or "
       "remove it yourself (removing a link leaves its target)"},
      {"directories another user could change", &found.untrusted,
       "kiv uses none of what is in them; kiv doctor --fix leaves these: each says the chmod or chown that makes it "
       "safe"},
      {"workers nested deeper than kiv follows", &found.too_deep,
       "kiv list, stop --all and doctor do not reach workers below " + std::to_string(kMaxWorkerNesting) +
           " levels, and the hook makes none there; they may hold messages, and kiv doctor --fix leaves them"},
      {"messages kiv poll cannot hand over", &found.oversize},
      {"worker counters the hook cannot use", &found.counters},
      {"delivery counts kiv deliver cannot use", &found.counts},
      {"lock files kiv cannot use", &found.locks},
      {"removals cut short", &found.cut_short},
      {"stale temporary files", &found.temporaries},
  };
}

// The kinds that --fix mends, as the report's last line names them.
std::vector<std::pair<const std::vector<Finding>*, std::string_view>> mended_kinds(
    const doctor::Findings& found, const std::vector<Finding>& orphans) {
  return {
      {&orphans, "orphaned workers"},
      {&found.temporaries, "stale temporaries"},
      {&found.counters, "worker counters"},
      {&found.counts, "exhausted delivery counts"},
      {&found.locks, "lock files"},
      {&found.cut_short, "cut-short removals"},
  };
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
  doctor::Findings found = doctor::look(data, scan, fix);
  found.cut_short = std::move(cut_short);
  if (fix) {
    doctor::fix_all(context, data, found);
  } else {
    for (const doctor::StaleTemporary& temporary : found.stale)
      found.temporaries.push_back({(data / temporary.relative_dir / temporary.name).string(),
                                   "left by a writer more than an hour ago", {}, true});
  }

  std::vector<Finding> orphans;
  for (const doctor::Orphan& orphan : found.orphans) orphans.push_back(orphan.finding);
  const std::vector<Section> all = sections(found, orphans);
  for (const Section& section : all) report(context, section.heading, *section.findings, section.footer);
  if (std::all_of(all.begin(), all.end(), [](const Section& section) { return section.findings->empty(); })) {
    context.say("kiv doctor: " + std::to_string(scan.perches.size()) + " perch(es) checked, " +
                (fix ? "no problems remain" : "no problems found"));
    return kExitOk;
  }
  if (!fix) {
    // Named by what was found, so that the line never promises a fix for a
    // finding that --fix leaves to a person.
    std::string fixable;
    for (const auto& [findings, kind] : mended_kinds(found, orphans))
      if (std::any_of(findings->begin(), findings->end(), [](const Finding& finding) { return finding.fixable; }))
        fixable += (fixable.empty() ? "" : ", ") + std::string(kind);
    if (!fixable.empty())
      context.say("Fix what can be fixed safely (" + fixable + ") with: kiv doctor --fix");
    else
      context.say("kiv doctor --fix changes none of this; each finding above says what to do about it");
  }
  return kExitRefused;
}

}  // namespace kiv
