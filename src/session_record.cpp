#include "session_record.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>

#include "atomic_file.h"
#include "fd_io.h"
#include "perch_id.h"
#include "perch_paths.h"

namespace kiv {

namespace fs = std::filesystem;

fs::path session_record_path(const fs::path& data_dir, std::string_view session_id) {
  return sessions_dir(data_dir) / (std::string(session_id) + ".json");
}

void write_session_record(const fs::path& data_dir, std::string_view session_id, std::string_view perch_id) {
  fs::create_directories(sessions_dir(data_dir));
  const nlohmann::json record{{"kiv_id", std::string(perch_id)}};
  write_file_atomically(session_record_path(data_dir, session_id),
                        record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

SessionLookup read_session_record(const fs::path& data_dir, std::string_view session_id) {
  const fs::path path = session_record_path(data_dir, session_id);
  std::optional<std::string> text;
  try {
    text = read_file(path);
  } catch (const std::system_error& error) {
    return {std::nullopt, "session record " + path.string() + " cannot be read: " + error.what()};
  }
  if (!text) {
    if (errno == ENOENT) return {std::nullopt, "there is no session record " + path.string()};
    return {std::nullopt, "session record " + path.string() + " cannot be read: " + std::strerror(errno)};
  }
  const auto record = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object())
    return {std::nullopt, "session record " + path.string() + " is not a JSON object"};
  const auto id = record.find("kiv_id");
  if (id == record.end() || !id->is_string())
    return {std::nullopt, "session record " + path.string() + " has no string \"kiv_id\""};
  const std::string perch_id = id->get<std::string>();
  if (auto problem = id_problem(perch_id))
    return {std::nullopt, "session record " + path.string() + " names an invalid perch id: " + *problem};
  return {perch_id, {}};
}

}  // namespace kiv
