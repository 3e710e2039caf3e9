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
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct PerchPaths {
  std::string id;
  std::filesystem::path dir;

  std::filesystem::path record() const { return dir / "info.json"; }
  std::filesystem::path ready() const { return dir / "ready"; }
  std::filesystem::path inbox() const { return dir / "inbox"; }
  std::filesystem::path incoming() const { return dir / "incoming"; }
  std::filesystem::path senders() const { return dir / "senders"; }
  std::filesystem::path nested() const { return dir / "nested"; }
  std::filesystem::path drain_lock() const { return dir / ".drain.lock"; }
};

std::filesystem::path kivery_dir(const std::filesystem::path& data_dir);
std::filesystem::path sessions_dir(const std::filesystem::path& data_dir);

// The place of a top-level perch `id` (validated by the caller), whether or
// not it exists.
PerchPaths top_level_perch(const std::filesystem::path& data_dir, std::string_view id);

// For a worker id "<parent>-w<digits>", the parent id.
std::optional<std::string> worker_parent(std::string_view id);

// The existing perch `id`: a top-level perch, else a worker nested inside
// its parent. Nothing when neither directory exists.
std::optional<PerchPaths> locate_perch(const std::filesystem::path& data_dir, std::string_view id);

// Every perch directory, top-level ones first in name order, each followed
// by its nested workers. Entries whose names are not valid ids are skipped.
std::vector<PerchPaths> all_perches(const std::filesystem::path& data_dir);

// Live: the ready marker exists and the record names a running holder.
bool perch_is_live(const PerchPaths& perch);

}  // namespace kiv
