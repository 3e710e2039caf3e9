// Telling worker perches from agents' own perches. A worker perch belongs to
// a sub-agent and ends with it; nobody takes it up again or lists it as an
// agent of its own.
#pragma once

#include "perch_paths.h"
#include "perch_record.h"

namespace kiv {

// Inside its parent's nested/ directory.
bool is_nested_worker(const PerchPaths& perch);

// Nested, or in state "working", or named "<parent>-w<digits>" (the legacy
// flat layout puts such workers beside their parent).
bool is_worker_perch(const PerchPaths& perch, const ParsedRecord& record);

}  // namespace kiv
