/*
 * Finds perches by id under the context's data directory and turns a missing one into a ToolError
 * whose first line is a NO_PERCH marker and whose second explains it. Sending derives the Psyche's
 * id from the caller's own, spools the body to that perch and then reports it.
 */
#include "psyche_link.h"

#include "fd_io.h"
#include "message_spool.h"
#include "psyche/psyche_prompt.h"
#include "tool_error.h"

namespace kiv {

PerchPaths require_own_perch(const ToolContext& context, std::string_view command_name, std::string_view self_id) {
  auto perch = locate_perch(context.data_dir(), self_id);
  if (!perch)
    throw ToolError(kExitRefused, "NO_PERCH:" + std::string(self_id) + "\nkiv " + std::string(command_name) +
                                      ": there is no perch '" + std::string(self_id) +
                                      "'; set it up first with: kiv setup " + std::string(self_id));
  return *perch;
}

void send_to_psyche(const ToolContext& context, std::string_view command_name, std::string_view self_id,
                    std::string_view body) {
  // Only the Psyche's perch is looked up here; whether self_id has a perch of its own is the
  // business of require_own_perch.
  const std::string psyche_id = psyche::psyche_id_for(self_id);
  const auto psyche = locate_perch(context.data_dir(), psyche_id);
  if (!psyche)
    throw ToolError(kExitRefused, "NO_PERCH:" + psyche_id + "\nkiv " + std::string(command_name) +
                                      ": no Psyche perch '" + psyche_id + "' exists for " + std::string(self_id) +
                                      "; nothing was sent");
  spool_message(*psyche, self_id, body, /*deferred=*/false, &context);
  // Said only once spool_message has returned, so a spool that throws leaves no SENT marker
  // behind.
  context.say("SENT:" + psyche_id);
}

std::string read_input_unless_terminal(const ToolContext& context) {
  if (is_terminal(context.in_fd)) return {};
  return read_all(context.in_fd, kMaxMessageBytes);
}

}  // namespace kiv
