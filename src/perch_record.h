// The perch record, `info.json`: one line of JSON describing who holds a
// perch. Readers accept the members in any order and ignore members they do
// not know, so older and newer tools can share a data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "data_room.h"

namespace kiv {

struct PerchPaths;

struct PerchRecord {
  std::string kiv_id;
  std::int64_t pid = 0;  // the holder; may be any number, check with pid_is_usable
  std::string mode = "listen";
  std::string started;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string session_id;
  std::string state = "listener";  // "listener" for an agent's perch, "working" for a worker
};

// Why a record could not be used, worded to follow "perch record <path>: ".
struct RecordProblem {
  std::string what;
};

using ParsedRecord = std::variant<PerchRecord, RecordProblem>;

// `kiv_id` (string) and `pid` (integer) are required; the other known
// members are optional but must be strings when present. Only white space
// may follow the object (a NUL byte, say, makes the record malformed).
ParsedRecord parse_perch_record(std::string_view text);

// Reads and parses the record in a perch directory; a missing, unreadable,
// oversized or non-regular file is a problem, not an exception.
ParsedRecord read_perch_record(const RoomDir& perch_dir);
ParsedRecord read_perch_record(const PerchPaths& perch);

// The one-line JSON form, members in the canonical order, no newline.
std::string format_perch_record(const PerchRecord& record);

// The current time in the record's `started` form.
std::string utc_timestamp_now();

}  // namespace kiv
