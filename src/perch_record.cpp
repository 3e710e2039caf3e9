/*
 * Turns the text of a perch record into a PerchRecord and back, and makes the timestamp kept in
 * it. Reading narrows from a path to an opened directory, to text, to the parser; a failure on the
 * way comes back as a RecordProblem in the same variant, so callers must look which alternative
 * they hold. Formatting only builds the string, and writing it to disk is left to the caller.
 */
#include "perch_record.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "json_object.h"
#include "perch_paths.h"

namespace kiv {

ParsedRecord parse_perch_record(std::string_view text) {
  const auto parsed = JsonObject::parse(text);
  const auto* object = std::get_if<JsonObject>(&parsed);
  if (object == nullptr) {
    // Valid JSON of another type, such as [1], breaks out of the switch to the general message
    // after it.
    switch (std::get<NotAnObject>(parsed)) {
      case NotAnObject::nul_byte: return RecordProblem{"it contains a NUL byte"};
      case NotAnObject::not_json: return RecordProblem{"not valid JSON"};
      case NotAnObject::too_deep:
        return RecordProblem{"it nests deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
      case NotAnObject::other_value: break;
    }
    return RecordProblem{"not a JSON object"};
  }
  PerchRecord record;
  auto id = object->string("kiv_id");
  if (!id) return RecordProblem{"\"kiv_id\" is missing or not a string"};
  record.kiv_id = std::move(*id);

  // Asked before the value is fetched, so an absent pid and one of the wrong type get different
  // messages. The range is not checked here: 0 is accepted and means no holder.
  if (!object->has("pid")) return RecordProblem{"\"pid\" is missing"};
  const auto pid = object->integer("pid");
  if (!pid) return RecordProblem{"\"pid\" is not an integer"};
  record.pid = *pid;

  // An absent member keeps its default from PerchRecord, so {"kiv_id":"a","pid":7} yields mode
  // "listen" and state "listener". One present with another type fails the whole record.
  for (auto [name, field] : {std::pair{"mode", &record.mode}, std::pair{"started", &record.started},
                             std::pair{"session_id", &record.session_id}, std::pair{"state", &record.state}}) {
    if (!object->has(name)) continue;
    auto value = object->string(name);
    if (!value) return RecordProblem{"\"" + std::string(name) + "\" is not a string"};
    *field = std::move(*value);
  }
  return record;
}

ParsedRecord read_perch_record(const RoomDir& perch_dir) {
  const FileRead read = perch_dir.read(kRecordFile, kMaxRecordBytes);
  if (!read.text) return RecordProblem{"cannot be read: " + read.problem};
  return parse_perch_record(*read.text);
}

ParsedRecord read_perch_record(const PerchPaths& perch) {
  try {
    const auto dir = open_perch_dir(perch);
    if (!dir) return RecordProblem{"cannot be read: the perch directory has gone"};
    return read_perch_record(*dir);
  } catch (const std::exception& error) {
    return RecordProblem{std::string("cannot be read: ") + error.what()};
  }
}

std::string format_perch_record(const PerchRecord& record) {
  return format_json_object({{"kiv_id", record.kiv_id},
                             {"pid", record.pid},
                             {"mode", record.mode},
                             {"started", record.started},
                             {"session_id", record.session_id},
                             {"state", record.state}});
}

std::string utc_timestamp_now() {
  // Calendar arithmetic of the standard library: gmtime_r is POSIX only.
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  // Date and time both come from the one `now`, so they cannot disagree around midnight: 90061
  // seconds after the epoch is day 1 with 3661 left, giving 1970-01-02T01:01:01Z.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  char text[sizeof "YYYY-MM-DDTHH:MM:SSZ" + 16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace kiv
