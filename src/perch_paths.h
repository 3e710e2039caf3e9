// Where a perch's files live inside the data directory:
//
//   <data>/kivery/<id>/                 a perch (an agent's own)
//   <data>/kivery/<id>/info.json        its record
//   <data>/kivery/<id>/ready            present while the perch is set up
//   <data>/kivery/<id>/inbox/           delivered messages, one file each
//   <data>/kivery/<id>/incoming/        messages being written, renamed into inbox/ when whole
//   <data>/kivery/<id>/senders/         one empty file per perch that ever wrote to it
//   <data>/kivery/<id>/nested/<id>-wN/  worker perches of this perch, same layout
//   <data>/sessions/<session id>.json   {"kiv_id":"<id>"}: the perch of a host session
//   <data>/.trash/<id>.<pid>.<n>/       a worker perch that kiv doctor --fix is removing
//
// Every one of them is reached through the data room (data_room.h), never
// by opening a path: a link planted anywhere below the data directory is
// refused, not followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_room.h"

namespace kiv {

inline constexpr std::string_view kKiveryDir = "kivery";
inline constexpr std::string_view kSessionsDir = "sessions";
inline constexpr std::string_view kAgentsDir = "agents";  // agents/<id>/live_context.md: a Psyche's saved context
inline constexpr std::string_view kRecordFile = "info.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kInboxDir = "inbox";
inline constexpr std::string_view kIncomingDir = "incoming";
inline constexpr std::string_view kSendersDir = "senders";
inline constexpr std::string_view kNestedDir = "nested";
inline constexpr std::string_view kDrainLockFile = ".drain.lock";
// Held shared by a poller for its whole life: a perch whose poller runs is
// live whatever its record's pid says (perch_lifecycle.h).
inline constexpr std::string_view kPollerLockFile = ".poller.lock";
// Held shared by whoever writes into the perch (a delivery, setup) while it
// writes; kiv doctor --fix holds it exclusive while it judges and removes.
inline constexpr std::string_view kUseLockFile = ".use.lock";
// Where kiv doctor --fix moves a worker before it judges and removes it.
inline constexpr std::string_view kTrashDir = ".trash";

// Records and session records are a line of JSON; anything this large is
// not one.
inline constexpr std::size_t kMaxRecordBytes = 256 * 1024;

// How deep workers nest: a top-level perch is level 0, its workers level 1,
// their workers level 2, and so on. The walks over every perch (list, stop
// --all, doctor) follow workers to this level and no deeper, and the hook
// makes no worker below it, so that every worker the hook makes is one the
// walks reach.
inline constexpr int kMaxWorkerNesting = 8;

struct PerchPaths {
  std::string id;
  std::filesystem::path dir;   // for messages; opened only through `root`
  std::filesystem::path root;  // the data directory

  std::filesystem::path record() const { return dir / kRecordFile; }
  std::filesystem::path nested() const { return dir / kNestedDir; }
  // 0 for a top-level perch, 1 for its worker, ...
  int nesting_level() const;
};

// The perch's directory, reached from the data directory without following
// a link. Nothing when it is missing (and not `create`d); RoomError when a
// link or another file stands in its way.
std::optional<RoomDir> open_perch_dir(const PerchPaths& perch, bool create = false);
// The same, but a missing perch is a RoomError too.
RoomDir require_perch_dir(const PerchPaths& perch);

// The place of a top-level perch `id` (validated by the caller), whether or
// not it exists.
PerchPaths top_level_perch(const std::filesystem::path& data_dir, std::string_view id);

// For a worker id "<parent>-w<digits>", the parent id.
std::optional<std::string> worker_parent(std::string_view id);

// A perch found and opened: an operation reaches its files from `opened`,
// the directory it found, and never walks to it again by its path.
struct Perch : PerchPaths {
  Perch(PerchPaths paths, RoomDir opened_dir) : PerchPaths(std::move(paths)), opened(std::move(opened_dir)) {}
  RoomDir opened;
};

// The existing perch `id`, opened: a top-level perch, else a worker nested
// inside its parent. Nothing when neither directory exists; RoomError when
// a link or another file stands where the perch would be.
std::optional<Perch> locate_perch(const std::filesystem::path& data_dir, std::string_view id);

// Every perch directory, top-level ones first in name order, each followed
// by its nested workers, and what was passed over: links and other files
// where kiv expects its own files or directories, each named by path.
// Entries whose names are not valid ids are not perches and are passed over
// silently. Nesting is followed to kMaxWorkerNesting; a nested/ directory
// of a perch at that level is not followed and is named in `too_deep`.
// A directory that could not be listed or opened (EIO, EACCES, no
// memory) is in `unlisted`, and one another user controls in `untrusted`
// (UntrustedDirectory): what is in either is unknown, never "nothing".
struct PerchScan {
  std::vector<PerchPaths> perches;
  std::vector<std::string> problems;
  std::vector<std::string> unlisted;
  std::vector<std::string> untrusted;
  std::vector<std::filesystem::path> too_deep;
};
PerchScan scan_perches(const std::filesystem::path& data_dir);

// The ready marker is a regular file in the perch directory.
bool perch_is_ready(const RoomDir& perch_dir);

}  // namespace kiv
