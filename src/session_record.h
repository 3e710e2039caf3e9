// Session records tie a host session to its agent's perch:
// <data>/sessions/<session id>.json holds {"kiv_id":"<perch id>"}.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// `session_id` must already be a valid id.
std::string session_record_name(std::string_view session_id);
std::filesystem::path session_record_path(const std::filesystem::path& data_dir, std::string_view session_id);

void write_session_record(const std::filesystem::path& data_dir, std::string_view session_id,
                          std::string_view perch_id);

struct SessionLookup {
  std::optional<std::string> perch_id;  // set when the record names a valid perch id
  std::string problem;                  // otherwise why not
};

SessionLookup read_session_record(const std::filesystem::path& data_dir, std::string_view session_id);

// Removes the session record; false when there was none. Throws RoomError
// when it is there and cannot be removed.
bool remove_session_record(const std::filesystem::path& data_dir, std::string_view session_id);

}  // namespace kiv
