/*
 * Turns outcomes and durations into the short texts that reports share. The summary is built from
 * the tally and the seconds text, and the wait text from the duration text. The summary line opens
 * with `kSummaryStart`, which extract_failure_message relies on to find the end of the failures
 * section, so the two must keep using the same constant.
 */
#include "report_text.h"

#include <algorithm>
#include <cstdio>

#include "color.h"
#include "failure_block.h"

namespace kivtest {
namespace {

// In bytes, not characters, and without the "..." that marks a cut.
constexpr std::size_t kFirstLineLimit = 160;

std::size_t count(std::span<const TestOutcome> outcomes, bool (*which)(const TestOutcome&)) {
  return static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(), which));
}

}  // namespace

// "N passed, N failed", with the tests without a verdict where there are.
std::string tally(std::span<const TestOutcome> outcomes) {
  std::string text = std::to_string(count(outcomes, has_passed)) + " passed, " +
                     std::to_string(count(outcomes, has_failed)) + " failed";
  if (std::size_t stopped = count(outcomes, was_stopped)) text += ", " + std::to_string(stopped) + " cancelled";
  if (std::size_t unrun = count(outcomes, never_started)) text += ", " + std::to_string(unrun) + " not run";
  return text;
}

std::string seconds_text(std::chrono::nanoseconds duration) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", std::chrono::duration<double>(duration).count());
  return seconds;
}

std::string wait_bound(const AwaitedCall& call) {
  if (call.bound) return "the suite kills it " + describe_duration(*call.bound) + " into the wait";
  return "that wait has no bound of its own (--timeout SECS ends a test that runs too long)";
}

long long whole_milliseconds(std::chrono::nanoseconds duration) {
  // The cast drops the fraction: 1,999,999 ns gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Whole seconds read as seconds, anything else as milliseconds: 2000 gives "2 s", 1500 gives "1500
// ms".
std::string describe_duration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// A message that begins with a line break gives an empty string.
std::string first_line(std::string_view message) {
  std::string_view line = message.substr(0, message.find_first_of("\r\n"));
  if (line.size() <= kFirstLineLimit) return std::string(line);
  // The line is longer than the limit here, so `line[cut]` exists. With a three-byte character at
  // bytes 159 to 161, byte 160 is a continuation, so the cut moves back to 159 and drops the
  // character whole.
  std::size_t cut = kFirstLineLimit;
  // Not inside a character: back off over UTF-8 continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "...";
}

void write_summary(std::ostream& out, std::span<const TestOutcome> outcomes, std::chrono::nanoseconds total,
                   const char* interrupted_by, std::size_t runs, bool color) {
  std::string line = std::string(kSummaryStart) + tally(outcomes);
  if (runs > 1) line += " in " + std::to_string(runs) + " runs";
  const bool bad = std::any_of(outcomes.begin(), outcomes.end(),
                               [](const TestOutcome& o) { return o.failed() || lacked_the_tool(o); });
  // A failure or a missing tool outranks an interrupt: yellow means interrupted with neither of
  // them.
  const Color tone = bad ? Color::Red : interrupted_by != nullptr ? Color::Yellow : Color::Green;
  out << paint(line, tone, color) << '\n';
  if (interrupted_by != nullptr) out << "interrupted by " << interrupted_by << ": cancelled tests have no verdict\n";
  out << "finished in " << seconds_text(total) << " s\n";
}

}  // namespace kivtest
