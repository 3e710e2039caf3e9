#include "perch_lifecycle.h"

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include "atomic_file.h"
#include "fd_io.h"
#include "perch_id.h"
#include "perch_record.h"
#include "session_record.h"

namespace kiv {

namespace fs = std::filesystem;

PerchPaths set_up_perch(const ToolContext& context, std::string_view id, std::int64_t holder) {
  const fs::path& data = context.data_dir();
  PerchPaths perch = locate_perch(data, id).value_or(top_level_perch(data, id));
  fs::create_directories(perch.inbox());
  fs::create_directories(perch.incoming());

  PerchRecord record;
  record.kiv_id = std::string(id);
  record.pid = holder;
  record.started = utc_timestamp_now();
  const bool session_known = context.session_id && !id_problem(*context.session_id);
  if (session_known) record.session_id = *context.session_id;
  if (const auto previous = read_perch_record(perch.record()); std::holds_alternative<PerchRecord>(previous)) {
    record.state = std::get<PerchRecord>(previous).state;
    if (!session_known) record.session_id = std::get<PerchRecord>(previous).session_id;
  }
  write_file_atomically(perch.record(), format_perch_record(record));

  UniqueFd ready(::open(perch.ready().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!ready) throw std::system_error(errno, std::generic_category(), "cannot create " + perch.ready().string());

  if (session_known) write_session_record(data, *context.session_id, id);
  return perch;
}

bool stop_perch(const PerchPaths& perch) {
  std::error_code error;
  return fs::remove(perch.ready(), error);
}

}  // namespace kiv
