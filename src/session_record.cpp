/*
 * Writes, reads and removes one small JSON file per session, named after the session id. All three
 * reach the directory through the same opener, and only writing asks it to create what is absent.
 * Reading gives either a valid perch id or a sentence saying why there is none, so a missing or
 * malformed record is a result and not an exception.
 */
#include "session_record.h"

#include "data_room.h"
#include "json_object.h"
#include "perch_id.h"
#include "perch_paths.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Empty when either directory cannot be had, so callers that pass create as false must test the
// result.
std::optional<RoomDir> sessions(const fs::path& data_dir, bool create) {
  const auto root = RoomDir::open_root(data_dir, create);
  return root ? root->sub(kSessionsDir, create) : std::nullopt;
}

}  // namespace

std::string session_record_name(std::string_view session_id) { return std::string(session_id) + ".json"; }

fs::path session_record_path(const fs::path& data_dir, std::string_view session_id) {
  return data_dir / kSessionsDir / session_record_name(session_id);
}

void write_session_record(const fs::path& data_dir, std::string_view session_id, std::string_view perch_id) {
  sessions(data_dir, true)->write_atomically(session_record_name(session_id),
                                             format_json_object({{"kiv_id", std::string(perch_id)}}));
}

SessionLookup read_session_record(const fs::path& data_dir, std::string_view session_id) {
  const std::string path = session_record_path(data_dir, session_id).string();
  // Keeps its default state when there is no sessions directory; the checks on text and kind below
  // then choose the message.
  FileRead read;
  try {
    const auto dir = sessions(data_dir, false);
    if (dir) read = dir->read(session_record_name(session_id), kMaxRecordBytes);
  } catch (const RoomError& error) {
    return {std::nullopt, "session record " + path + " cannot be read: " + error.what()};
  }
  if (!read.text) {
    if (read.kind == EntryKind::missing) return {std::nullopt, "there is no session record " + path};
    return {std::nullopt, "session record " + path + " cannot be read: " + read.problem};
  }
  const auto parsed = JsonObject::parse(*read.text);
  const auto* record = std::get_if<JsonObject>(&parsed);
  if (record == nullptr) return {std::nullopt, "session record " + path + " is not a JSON object"};
  const auto perch_id = record->string("kiv_id");
  if (!perch_id) return {std::nullopt, "session record " + path + " has no string \"kiv_id\""};
  // The id comes from a file, so it is validated before a caller can use it to name a perch.
  if (auto problem = id_problem(*perch_id))
    return {std::nullopt, "session record " + path + " names an invalid perch id: " + *problem};
  return {*perch_id, {}};
}

bool remove_session_record(const fs::path& data_dir, std::string_view session_id) {
  const auto dir = sessions(data_dir, false);
  // Without a sessions directory there can be no record, and the result is false without an
  // attempt to remove.
  return dir && dir->remove_entry(session_record_name(session_id));
}

}  // namespace kiv
