// The texts the reports share: the summary's closing lines, durations, the
// bound of a wait and a message's first line.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "case/outcome.h"
#include "case/transcript.h"

namespace kivtest {

// The indent of a listed line in the closing sections.
inline constexpr std::string_view kListIndent = "    ";

// The closing lines of every console form: "result: N passed, N failed"
// (with the cancelled and unrun tests, a line naming the interrupt that
// stopped the run, and "in N runs" after `--repeat`) and the total time.
void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total,
                   const char* interrupted_by, std::size_t runs = 1, bool color = false);

// "N passed, N failed", with the tests without a verdict where there are.
std::string tally(std::span<const TestOutcome> outcomes);

// "1.25": seconds with two decimals.
std::string seconds_text(std::chrono::nanoseconds duration);

// Whole milliseconds, as the report shows a duration.
long long whole_milliseconds(std::chrono::nanoseconds duration);

// "50 ms", or "2 s" for a whole number of seconds.
std::string describe_duration(std::chrono::milliseconds duration);
// What ends a wait for `call`: "the suite kills it 15 s into the wait", or
// that nothing but --timeout does.
std::string wait_bound(const AwaitedCall& call);

// The first line of a failure message, cut to a length a summary line can
// show (on a character boundary, with "..." where it was cut).
std::string first_line(std::string_view message);

}  // namespace kivtest
