/*
 * Decides which perch a command acts for: an explicit id wins, otherwise the session id leads
 * through its session record to a perch id.
 */
#include "identity.h"

#include "perch_id.h"
#include "session_record.h"
#include "tool_error.h"

namespace kiv {

std::string resolve_own_perch(const ToolContext& context, const std::optional<std::string>& explicit_id,
                              std::string_view explicit_form) {
  if (explicit_id) return require_valid_id(*explicit_id, "perch id");

  // Always throws, so the code after each check may dereference the optional that was just tested.
  const auto refuse = [&](const std::string& reason) {
    throw ToolError(kExitRefused, std::string(kIdentityError) + ": " + reason +
                                      ".\nName your perch explicitly: " + std::string(explicit_form));
  };
  if (!context.session_id) refuse("no perch id was given and KIV_SESSION_ID is not set");
  // Validated before the lookup, so a malformed session id never reaches read_session_record.
  if (auto problem = id_problem(*context.session_id))
    refuse("KIV_SESSION_ID is not a valid session id (" + *problem + ")");
  SessionLookup lookup = read_session_record(context.data_dir(), *context.session_id);
  if (!lookup.perch_id) refuse(lookup.problem);
  return *lookup.perch_id;
}

}  // namespace kiv
