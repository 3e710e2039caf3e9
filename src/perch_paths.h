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
inline constexpr std::string_view kRecordFile = "info.json";
inline constexpr std::string_view kReadyFile = "ready";
inline constexpr std::string_view kInboxDir = "inbox";
inline constexpr std::string_view kIncomingDir = "incoming";
inline constexpr std::string_view kSendersDir = "senders";
inline constexpr std::string_view kNestedDir = "nested";
inline constexpr std::string_view kDrainLockFile = ".drain.lock";

// Records and session records are a line of JSON; anything this large is
// not one.
inline constexpr std::size_t kMaxRecordBytes = 256 * 1024;

struct PerchPaths {
  std::string id;
  std::filesystem::path dir;   // for messages; opened only through `root`
  std::filesystem::path root;  // the data directory

  std::filesystem::path record() const { return dir / kRecordFile; }
  std::filesystem::path ready() const { return dir / kReadyFile; }
  std::filesystem::path inbox() const { return dir / kInboxDir; }
  std::filesystem::path incoming() const { return dir / kIncomingDir; }
  std::filesystem::path senders() const { return dir / kSendersDir; }
  std::filesystem::path nested() const { return dir / kNestedDir; }
  std::filesystem::path drain_lock() const { return dir / kDrainLockFile; }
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

// The existing perch `id`: a top-level perch, else a worker nested inside
// its parent. Nothing when neither directory exists; RoomError when a link
// or another file stands where the perch would be.
std::optional<PerchPaths> locate_perch(const std::filesystem::path& data_dir, std::string_view id);

// Every perch directory, top-level ones first in name order, each followed
// by its nested workers, and what was passed over: links and other files
// where kiv expects its own files or directories, each named by path.
// Entries whose names are not valid ids are not perches and are passed over
// silently. Nesting is followed a bounded number of levels.
struct PerchScan {
  std::vector<PerchPaths> perches;
  std::vector<std::string> problems;
};
PerchScan scan_perches(const std::filesystem::path& data_dir);
std::vector<PerchPaths> all_perches(const std::filesystem::path& data_dir);

// The ready marker is a regular file in the perch directory.
bool perch_is_ready(const PerchPaths& perch);

// Live: ready, and the record names a running holder.
bool perch_is_live(const PerchPaths& perch);

}  // namespace kiv
