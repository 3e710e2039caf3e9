// What `kiv doctor --fix` mends of what doctor found (doctor_findings.h):
// it removes temporaries that a writer left more than an hour ago and lock
// files that are no regular file but hold nothing (a link, a FIFO, an empty
// directory: kiv makes them anew), removes orphaned worker perches
// (worker_removal.h says how, and why nothing live or pending goes with
// them), starts an exhausted delivery count again once its inbox is empty,
// and sets a worker counter that holds no number to the highest worker
// number in use. Removal never follows a link and never signals a process.
#pragma once

#include <filesystem>

#include "doctor_findings.h"
#include "tool_context.h"

namespace kiv::doctor {

// Mends what `found` holds that --fix mends, saying each mend on standard
// error ("REMOVED:<path>", "REPAIRED:<path>"). Afterwards `found` holds what
// remains: a mended finding is gone, one whose mend failed says why, and so
// is every finding about a perch that was removed.
void fix_all(const ToolContext& context, const std::filesystem::path& data, Findings& found);

}  // namespace kiv::doctor
