// The hint after an unknown command, subcommand or option: the closest of
// the names that were possible, as a typo of one of them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kiv {

// " Did you mean 'x'?" (or 'x' or 'y') naming the closest of `names` to
// `word`: those a third of its letters away (at least one), or that it
// begins; empty when none is that close.
std::string did_you_mean(std::string_view word, std::span<const std::string_view> names);

}  // namespace kiv
