#include "perch_record.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "perch_paths.h"

namespace kiv {

namespace {

using nlohmann::json;

// Reads an optional string member into `out`; false when it has another type.
bool read_optional_string(const json& object, const char* name, std::string& out) {
  const auto it = object.find(name);
  if (it == object.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

ParsedRecord parse_perch_record(std::string_view text) {
  // The parser takes a NUL for the end of its input and would accept
  // whatever follows it.
  if (text.find('\0') != std::string_view::npos) return RecordProblem{"it contains a NUL byte"};
  const json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return RecordProblem{"not valid JSON"};
  if (!object.is_object()) return RecordProblem{"not a JSON object"};

  PerchRecord record;
  const auto id = object.find("kiv_id");
  if (id == object.end() || !id->is_string()) return RecordProblem{"\"kiv_id\" is missing or not a string"};
  record.kiv_id = id->get<std::string>();

  const auto pid = object.find("pid");
  if (pid == object.end()) return RecordProblem{"\"pid\" is missing"};
  if (pid->is_number_unsigned()) {
    // Anything beyond int64 is no pid either; keep it out of range.
    const auto value = pid->get<std::uint64_t>();
    record.pid = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                     ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(value);
  } else if (pid->is_number_integer()) {
    record.pid = pid->get<std::int64_t>();
  } else {
    return RecordProblem{"\"pid\" is not an integer"};
  }

  for (auto [name, field] : {std::pair{"mode", &record.mode}, std::pair{"started", &record.started},
                             std::pair{"session_id", &record.session_id}, std::pair{"state", &record.state}}) {
    if (!read_optional_string(object, name, *field))
      return RecordProblem{"\"" + std::string(name) + "\" is not a string"};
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
  nlohmann::ordered_json object;
  object["kiv_id"] = record.kiv_id;
  object["pid"] = record.pid;
  object["mode"] = record.mode;
  object["started"] = record.started;
  object["session_id"] = record.session_id;
  object["state"] = record.state;
  // Replace rather than throw on ids or session ids that are not UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string utc_timestamp_now() {
  // Calendar arithmetic of the standard library: gmtime_r is POSIX only.
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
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
