// Names of the temporaries that files are written to before they are
// renamed into place.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

// A name no other process or thread is using at the same moment:
// ".<stem>.<pid>.<sequence>.tmp".
std::string unique_temporary_name(std::string_view stem);

// Whether `name` has that form (a writer may have died and left it).
bool is_temporary_name(std::string_view name);

}  // namespace kiv
