/*
 * Looks at each perch of a scan and turns what is wrong there into entries of one Findings; it
 * mends nothing itself. look copies the scan's own problems over, then opens each perch and passes
 * that one opened directory to look_at_perch, which runs the narrower looks in turn. The inbox is
 * scanned once per perch, and the result decides both whether an exhausted count and whether an
 * orphan can be mended. Exceptions are caught per perch, so one that fails does not hide the
 * others. removable_worker_parent and parse_count also serve the mends, so that both judge by the
 * same rule.
 */
#include "doctor_findings.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <variant>

#include "inbox.h"
#include "perch_kind.h"
#include "temporary_name.h"
#include "worker_removal.h"

namespace kiv::doctor {

namespace fs = std::filesystem;

namespace {

// A writer that has not renamed its temporary within this long has died.
constexpr std::int64_t kStaleTemporarySeconds = 3600;

void find_stale_temporaries(const RoomDir& dir, const fs::path& perch_dir, const fs::path& relative,
                            std::vector<StaleTemporary>& out) {
  for (const DirEntry& entry : dir.list()) {
    if (entry.kind != EntryKind::regular || !is_temporary_name(entry.name)) continue;
    // An age that cannot be had counts as 0, so such an entry is taken for one still being
    // written. The bound is exclusive: at 3600 seconds a temporary is left alone, at 3601 it is
    // stale.
    if (dir.age_seconds(entry.name).value_or(0) > kStaleTemporarySeconds)
      out.push_back({perch_dir, relative, entry.name});
  }
}

// What keeps kiv deliver from numbering messages to the perch: a .sequence
// that is no regular file, has more than one link, or is exhausted. A count
// that holds no number is not one: deliver starts a new count after it.
// `pending`: the messages in its inbox, when known.
void look_at_count(const PerchPaths& perch, const RoomDir& dir, std::optional<std::size_t> pending,
                   Findings& found) {
  // A 64-bit number has at most 20 digits, so this cap leaves ample room for a valid count.
  constexpr std::size_t kCountCap = 64;
  const FileRead read = dir.read(kSequenceFile, kCountCap);
  // A perch without a count is no finding, but a failed read is reported even when the kind says
  // missing.
  if (read.kind == EntryKind::missing && !read.failed) return;
  const std::string path = (perch.dir / kSequenceFile).string();
  const std::string refusal = ", so kiv deliver refuses every message to " + perch.id;
  if (read.kind != EntryKind::regular || read.failed) {
    found.counts.push_back({path, read.problem + refusal + "; kiv doctor --fix leaves it: remove it yourself (a link goes, "
                                                           "never its target), and the next delivery starts a new count",
                            perch.dir});
    return;
  }
  // Tested before exhaustion: a count that is both linked and exhausted returns here, so it never
  // reaches exhausted_counts and --fix does not touch it. An unknown link count passes.
  if (const auto links = dir.link_count(kSequenceFile); links && *links > 1) {
    found.counts.push_back({path, "has " + std::to_string(*links) + " links (" + std::string(kLinkedCounterCause) + ")" +
                                      refusal + "; kiv doctor --fix never changes a linked file: remove this name "
                                                "yourself (rm '" + path + "'; the other names keep their content), "
                                                "and the next delivery starts a new count after the messages that wait",
                            perch.dir});
    return;
  }
  // Only the highest 64-bit value, 18446744073709551615, goes on. One more than that does not fit,
  // so parse_count gives nothing, which differs from the maximum and returns here like any text
  // that is no number.
  if (!read.text || parse_count(*read.text) != std::numeric_limits<std::uint64_t>::max()) return;
  // An unknown `pending` does not equal zero, so an inbox that could not be listed takes the other
  // branch and the count is not offered for mending.
  if (pending == std::size_t{0}) {
    found.counts.push_back({path, "is exhausted" + refusal + "; its inbox holds no message, so kiv doctor --fix starts "
                                                           "a new count",
                            perch.dir, true});
    // The mend builds its path from the same directory and name, and that path must equal the
    // finding's subject: that is how the finding is dropped once the count is mended.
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
    // The kind is tested first, so only a real directory is opened and listed. One with entries
    // gets a finding but no place in bad_locks.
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
  // Read once: the same record gives the unreadable finding here and goes to orphan_reason below.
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
      // A message whose size cannot be had counts as 0 bytes and is not reported.
      for (const std::string& name : inbox->messages)
        if (opened->dir().file_size(name).value_or(0) > kMaxSpoolFileBytes)
          found.oversize.push_back({(opened->dir().path() / name).string(),
                                    "larger than " + std::to_string(kMaxSpoolFileBytes) +
                                        " bytes: kiv poll leaves it in place and kiv doctor --fix never removes a "
                                        "message; move it away yourself",
                                    perch.dir});
    } else {
      // No inbox counts as an empty one, with no failure: the count then sees 0 pending messages
      // and an orphan may be removed.
      inbox = InboxScan{};
    }
  } catch (const std::exception& error) {
    // Sets both the problem, which is reported below, and the failure, which keeps the empty
    // message list from being taken for an empty inbox.
    inbox = InboxScan{{}, {error.what()}, error.what()};
  }
  for (const std::string& problem : inbox->problems) found.misplaced.push_back({problem, "", perch.dir});

  if (const auto problem = worker_counter_problem(dir)) {
    found.counters.push_back({(perch.dir / kWorkerCounterFile).string(),
                              problem->what + (problem->mendable ? "; kiv doctor --fix sets it to the highest "
                                                                   "worker number in use"
                                                                 : ""),
                              perch.dir, problem->mendable});
    if (problem->mendable) found.torn_counters.push_back({perch, std::string(kWorkerCounterFile)});
  }
  look_at_count(perch, dir, inbox->failure ? std::nullopt : std::optional(inbox->messages.size()), found);
  look_at_locks(perch, dir, found);

  if (auto reason = orphan_reason(perch, dir, record)) {
    // The order of the tests matters. A failed scan can have an empty message list, so failure is
    // tested before the messages. With 3 messages pending, a plain look says the orphan is kept,
    // while a look for --fix marks it fixable and leaves the decision to the removal.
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

  // Kept relative because --fix descends to it from the opened data directory instead of using the
  // absolute path.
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
  // Without a real agents directory there is nothing to list; a wrong kind was already reported by
  // the loop above.
  if (root.kind(kAgentsDir) != EntryKind::directory) return;
  const auto agents = root.sub(kAgentsDir, false);
  for (const DirEntry& entry : agents->list())
    if (entry.kind != EntryKind::directory) misplaced(*agents, entry.name, entry.kind);
}

// Several perches can fail with the same text, so a subject already in the list is not added
// again.
void note_untrusted(Findings& found, const std::string& what) {
  if (std::none_of(found.untrusted.begin(), found.untrusted.end(),
                   [&](const Finding& finding) { return finding.subject == what; }))
    found.untrusted.push_back({what, ""});
}

}  // namespace

// Goes up two levels from the perch: for kivery/a/nested/a-w2 the parent directory is kivery/a and
// its id is a. A worker number of 0 means the name does not fit that parent, so the perch is not
// removable.
std::optional<PerchPaths> removable_worker_parent(const PerchPaths& perch) {
  if (!is_nested_worker(perch)) return std::nullopt;
  const fs::path parent_dir = perch.dir.parent_path().parent_path();
  PerchPaths parent{parent_dir.filename().string(), parent_dir, perch.root};
  if (worker_number(parent.id, perch.id) == 0) return std::nullopt;
  return parent;
}

// The whole text must be digits: "42" gives 42, while "42\n", "+42", an empty text and a number
// too large for 64 bits give nothing. Text over 20 characters is refused even when leading zeros
// make it that long.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.size() > 20 || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Findings look(const fs::path& data, const PerchScan& scan, bool fix) {
  Findings found;
  for (const std::string& problem : scan.problems) found.misplaced.push_back({problem, ""});
  for (const fs::path& nested : scan.too_deep) found.too_deep.push_back({nested.string(), ""});
  for (const std::string& problem : scan.unlisted) found.misplaced.push_back({problem, ""});
  for (const std::string& problem : scan.untrusted) note_untrusted(found, problem);
  for (const PerchPaths& perch : scan.perches) {
    try {
      // A worker is looked at under its parent's counter lock: one that a
      // hook is still making, or another kiv doctor --fix removing, is seen
      // once that is done, not half made.
      std::optional<WorkerCounterLock> turn;
      // `turn` is declared outside these tests so that the lock lasts until the perch has been
      // looked at. It stays empty when the parent does not open or has no lock to take, and the
      // look goes on without it.
      if (const auto parent = removable_worker_parent(perch))
        if (const auto parent_dir = open_perch_dir(*parent)) turn = counter_lock_if_present(*parent_dir);
      // Opened only after the lock is held, so a worker removed during the wait is not looked at
      // through an older handle.
      if (const auto dir = open_perch_dir(perch)) look_at_perch(perch, *dir, fix, found);
    } catch (const UntrustedDirectory& error) {
      note_untrusted(found, error.what());
    } catch (const std::exception& error) {
      // Carries the perch's directory so that the finding can be dropped if --fix removes that
      // perch.
      found.misplaced.push_back({error.what(), "", perch.dir});
    }
  }
  try {
    const auto root = RoomDir::open_root(data, false);
    // The perch directory is left empty here, which no removed perch matches, so these temporaries
    // are never skipped as part of one.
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

}  // namespace kiv::doctor
