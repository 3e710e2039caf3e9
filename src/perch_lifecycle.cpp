#include "perch_lifecycle.h"

#include <variant>

#include "perch_id.h"
#include "perch_record.h"
#include "printable_text.h"
#include "process_liveness.h"
#include "session_record.h"
#include "tool_error.h"
#include "worker_perch.h"

namespace kiv {

std::int64_t holder_for(std::int64_t parent, std::int64_t fallback) { return parent > 1 ? parent : fallback; }

Perch set_up_perch(const ToolContext& context, std::string_view id, std::int64_t holder, SessionClaim session) {
  const auto& data = context.data_dir();
  const PerchPaths flat = top_level_perch(data, id);
  std::optional<PerchHold> hold;
  // A perch found is held where it is, never made again at its path: one
  // that kiv doctor --fix moved away meanwhile is looked for again.
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts && !hold; ++attempt) {
    std::optional<Perch> place = locate_perch(data, id);
    if (!place) {
      if (const auto trashed = worker_parent(id) ? trashed_place(data, id) : std::nullopt)
        throw ToolError(kExitRefused, "kiv: " + std::string(id) + " is at " + trashed->string() +
                                          ", where a removal by kiv doctor --fix is under way or was cut short; "
                                          "no second perch is made for it. kiv doctor --fix finishes the removal "
                                          "or puts it back (see kiv doctor); then set it up again");
      place.emplace(flat, *open_perch_dir(flat, /*create=*/true));
    }
    hold = hold_perch(*place, kUseLockFile, context.err_fd);
  }
  if (!hold) throw RoomError("the perch directory " + flat.dir.string() + " was removed while it was set up");
  const RoomDir& dir = hold->perch.opened;
  dir.sub(kInboxDir, true);
  dir.sub(kIncomingDir, true);
  make_poller_locks(dir);

  PerchRecord record;
  record.kiv_id = std::string(id);
  record.pid = holder;
  record.started = utc_timestamp_now();
  std::optional<std::string> session_problem;
  if (context.session_id) session_problem = id_problem(*context.session_id);
  const bool session_known = context.session_id && !session_problem;
  if (session_known) record.session_id = *context.session_id;
  const ParsedRecord previous = read_perch_record(dir);
  if (std::holds_alternative<PerchRecord>(previous)) {
    record.state = std::get<PerchRecord>(previous).state;
    if (!session_known) record.session_id = std::get<PerchRecord>(previous).session_id;
  }
  const bool agents_own = !is_worker_perch(hold->perch, previous) && !id.ends_with("-psyche");
  const bool claims_session =
      session_known && agents_own &&
      (session == SessionClaim::repoint || !read_session_record(data, *context.session_id).perch_id);
  dir.write_atomically(kRecordFile, format_perch_record(record));
  dir.touch(kReadyFile);

  if (claims_session) write_session_record(data, *context.session_id, id);
  if (session_problem)
    context.say("kiv: KIV_SESSION_ID '" + printable(*context.session_id) + "' cannot be used (" + *session_problem +
                "); no session record was written for " + std::string(id));
  if (holder == 0)
    context.say("kiv: the process that started kiv has already exited; " + std::string(id) +
                " is set up but not live until a running process takes it up (kiv reboot " + std::string(id) + ")");
  return std::move(hold->perch);
}

void make_poller_locks(const RoomDir& perch_dir) {
  for (const std::string_view name : {kPollerLockFile, kDrainLockFile}) {
    try {
      perch_dir.touch(name);
    } catch (const MisplacedEntry&) {
      // A link or special file there: the poller refuses it, doctor reports it.
    }
  }
}

bool stop_perch(const RoomDir& perch_dir) { return perch_dir.remove_entry(kReadyFile); }

bool poller_runs(const RoomDir& perch_dir) { return perch_dir.lock_is_held(kPollerLockFile); }

bool perch_is_live(const RoomDir& perch_dir) {
  if (!perch_is_ready(perch_dir)) return false;
  try {
    if (poller_runs(perch_dir)) return true;
  } catch (const RoomError&) {
    // Not a lock kiv can look at: the pid decides.
  }
  const ParsedRecord record = read_perch_record(perch_dir);
  const auto* held = std::get_if<PerchRecord>(&record);
  return held != nullptr && process_runs(held->pid);
}

bool perch_is_live(const PerchPaths& perch) {
  try {
    const auto dir = open_perch_dir(perch);
    return dir && perch_is_live(*dir);
  } catch (const RoomError&) {
    return false;
  }
}

std::optional<PerchHold> hold_perch(const Perch& perch, std::string_view lock_name, int err_fd) {
  // The use lock is held exclusive by kiv doctor --fix while it judges a
  // worker; the poller lock only for a moment by whoever asks whether a
  // poller runs.
  LockWait wait;
  wait.shared = true;
  wait.what = lock_name == kUseLockFile ? "kiv doctor --fix to finish looking at " + perch.id
                                        : "another kiv to finish looking at the poller of " + perch.id;
  wait.err_fd = err_fd;
  // The perch as found is locked, then looked for again at its path: only
  // when that is still the same directory is it held. A perch moved away
  // and put back between two looks is opened again; one that keeps moving
  // is given up on.
  constexpr int kAttempts = 3;
  std::optional<RoomDir> reopened;
  const RoomDir* dir = &perch.opened;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      reopened = open_perch_dir(perch);
      if (!reopened) return std::nullopt;
      dir = &*reopened;
    }
    auto lock = dir->wait_for_lock(lock_name, wait);
    auto again = open_perch_dir(perch);
    if (!again) return std::nullopt;
    if (again->same_directory(*dir))
      return PerchHold{Perch(static_cast<const PerchPaths&>(perch), std::move(*again)), std::move(*lock)};
  }
  return std::nullopt;
}

}  // namespace kiv
