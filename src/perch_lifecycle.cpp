#include "perch_lifecycle.h"

#include <variant>

#include "perch_id.h"
#include "perch_record.h"
#include "printable_text.h"
#include "session_record.h"

namespace kiv {

std::int64_t holder_for(std::int64_t parent, std::int64_t fallback) { return parent > 1 ? parent : fallback; }

PerchPaths set_up_perch(const ToolContext& context, std::string_view id, std::int64_t holder) {
  const auto& data = context.data_dir();
  PerchPaths perch = locate_perch(data, id).value_or(top_level_perch(data, id));
  const auto dir = open_perch_dir(perch, /*create=*/true);
  dir->sub(kInboxDir, true);
  dir->sub(kIncomingDir, true);

  PerchRecord record;
  record.kiv_id = std::string(id);
  record.pid = holder;
  record.started = utc_timestamp_now();
  std::optional<std::string> session_problem;
  if (context.session_id) session_problem = id_problem(*context.session_id);
  const bool session_known = context.session_id && !session_problem;
  if (session_known) record.session_id = *context.session_id;
  if (const auto previous = read_perch_record(*dir); std::holds_alternative<PerchRecord>(previous)) {
    record.state = std::get<PerchRecord>(previous).state;
    if (!session_known) record.session_id = std::get<PerchRecord>(previous).session_id;
  }
  dir->write_atomically(kRecordFile, format_perch_record(record));
  dir->touch(kReadyFile);

  if (session_known) write_session_record(data, *context.session_id, id);
  if (session_problem)
    context.say("kiv: KIV_SESSION_ID '" + printable(*context.session_id) + "' cannot be used (" + *session_problem +
                "); no session record was written for " + std::string(id));
  if (holder == 0)
    context.say("kiv: the process that started kiv has already exited; " + std::string(id) +
                " is set up but not live until a running process takes it up (kiv reboot " + std::string(id) + ")");
  return perch;
}

bool stop_perch(const PerchPaths& perch) {
  const auto dir = open_perch_dir(perch);
  return dir && dir->remove_entry(kReadyFile);
}

}  // namespace kiv
