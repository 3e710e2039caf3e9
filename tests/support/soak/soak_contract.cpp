/*
 * Each entry of one static table holds a command line, the home it needs and a predicate over the
 * finished call. generate() walks the table in order and records every probe it makes under a
 * prefixed label. check() later counts the prefixed calls of its phase and uses that count as the
 * index back into the table. The two halves share nothing but the table's order and the labels, so
 * a probe has to be recorded once and in its turn. A predicate returns the text of what was
 * broken, or an empty string.
 */
#include "soak_contract.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "home/home.h"
#include "soak_checker.h"
#include "soak_phase_run.h"

namespace kivtest::soak {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kResolutionError = "Could not determine your perch";
// Longest time a single call may take; a probe's own bound shrinks below this as the phase runs
// out.
constexpr milliseconds kProbeBound{10000};

// What a home holds before a probe runs.
enum class Fixture {
  None,
  Bystander,       // a live listener perch "bystander" (not the caller's)
  Workers,         // perch "wren", flat worker "wren-w2" whose record says listener, nested "wren-w3"
  TwoPerches       // two perches set up through the tool
};

// The table fills this by position, so a new field belongs at the end or every entry must change.
// The label is a bare pointer and must be a string literal.
struct Probe {
  const char* label;
  std::vector<std::string> args;
  // Empty means standard input is the null device, not a pipe with nothing in it.
  std::string input;
  // Removes KIV_SESSION_ID from the probe's own command; the setup calls that seed a home are not
  // affected.
  bool without_session = false;
  Fixture fixture = Fixture::None;
  // What the call broke, or empty: the promise held.
  std::function<std::string(const CallOp&)> broken;
};

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string exit_text(const CallOp& call) { return call.ending; }

// Looks at both streams, since either may carry the usage text. Any other ending passes, including
// a failure with a different message, because only the form of the answer is promised.
std::string usage_error(const CallOp& call) {
  if (has(call.err, "Usage:") || has(call.err, "usage:") || has(call.out, "Usage:") || has(call.out, "usage:")) {
    return "answered with a usage text";
  }
  if (call.exit_code == 2) return "exited 2, a usage error's status";
  return {};
}

// Tests the status before the text and reports the first mismatch only. A call ended by a signal
// has no exit code, which compares unequal to 1, so it is reported here with its ending.
std::string resolution_error(const CallOp& call, bool hint) {
  if (call.exit_code != 1) return "should exit 1 when it cannot determine the caller's perch; " + exit_text(call);
  if (!has(call.err, kResolutionError)) return "standard error lacks \"" + std::string(kResolutionError) + "\"";
  if (hint && !has(call.err, "kiv send")) return "standard error lacks the hint \"kiv send\"";
  if (has(call.err, "Usage:")) return "answered with a usage text";
  return {};
}

// Without a code the status is not judged and the marker on standard error decides alone. With
// code 0 and text "READY:p-1", both must hold.
std::string marker(const CallOp& call, std::optional<int> code, const std::string& text) {
  if (code && call.exit_code != code) return "should exit " + std::to_string(*code) + "; " + exit_text(call);
  if (!has(call.err, text)) return "standard error lacks \"" + text + "\"";
  return {};
}

const std::vector<Probe>& probes() {
  // Built on first use and never changed afterwards, so the pointers probe_of() hands out stay
  // valid.
  static const std::vector<Probe> all = [] {
    std::vector<Probe> list;
    // The returned closure holds its own copy of hint: it outlives this initialiser, where a
    // reference would dangle.
    auto resolution = [](bool hint) { return [hint](const CallOp& c) { return resolution_error(c, hint); }; };
    // Without the caller's id, a live listener in the home is no one's id.
    list.push_back({"deliver with no sender, a bystander listening", {"deliver", "bystander"}, "a message\n", true,
                    Fixture::Bystander, resolution(true)});
    list.push_back({"send with no sender, a bystander listening", {"send", "bystander"}, "a message\n", true,
                    Fixture::Bystander, resolution(false)});
    list.push_back({"reply with no own id, a bystander listening", {"reply", "bystander"}, "a reply\n", true,
                    Fixture::Bystander, resolution(false)});
    list.push_back({"reboot with no id, a bystander listening", {"reboot"}, "", true, Fixture::Bystander, resolution(false)});
    list.push_back({"live psyche-download with no id, a bystander listening", {"live", "psyche-download"}, "", true,
                    Fixture::Bystander, resolution(false)});
    list.push_back({"live signoff true with no id, a bystander listening", {"live", "signoff", "true"}, "", true,
                    Fixture::Bystander, resolution(false)});
    // live commune takes one argument, whatever it reads.
    for (const char* argument : {"two words", "\xc3\xbcn\xc3\xaf c\xc3\xb8" "d\xc3\xa9 \xe2\x9c\x93", "line\nbreak", "w1"}) {
      // The second literal above is split before its d because a hex escape takes every hex digit
      // that follows. All four entries share one label, so only their position tells them apart.
      list.push_back({"live commune with one argument", {"live", "commune", argument}, "world", true, Fixture::None,
                      usage_error});
    }
    // Markers for ids of other shapes.
    for (const char* id : {"nobody-here", "ghost-w7", "Z9"}) {
      list.push_back({"stop of an unknown id", {"stop", id}, "", false, Fixture::None,
                      [id = std::string(id)](const CallOp& c) { return marker(c, std::nullopt, "STOPPED:" + id); }});
    }
    for (const char* id : {"missing-perch", "lost-w2"}) {
      list.push_back({"deliver to an unknown perch", {"deliver", id, "sender"}, "a message\n", false, Fixture::None,
                      [id = std::string(id)](const CallOp& c) { return marker(c, 1, "NO_PERCH:" + id); }});
    }
    for (const char* id : {"p-1", "Owl_9"}) {
      list.push_back({"setup", {"setup", id}, "", false, Fixture::None,
                      [id = std::string(id)](const CallOp& c) { return marker(c, 0, "READY:" + id); }});
    }
    list.push_back({"stop --all with perches set up", {"stop", "--all"}, "", false, Fixture::TwoPerches,
                    [](const CallOp& c) { return marker(c, 0, "STOPPED:all"); }});
    list.push_back({"session-resume beside workers", {"session-resume"}, "", false, Fixture::Workers,
                    [](const CallOp& c) -> std::string {
                      // The worker test has to come first: an output holding only "wren-w2" also
                      // contains "wren" and would satisfy the test below.
                      if (has(c.out, "wren-w")) return "standard output names a worker perch (wren-w2 or wren-w3)";
                      if (!has(c.out, "wren")) return "standard output does not name the perch wren";
                      return {};
                    }});
    return list;
  }();
  return all;
}

// Marks the calls that count as probes. The setups made while seeding are labelled without it, so
// they do not shift the index in check().
constexpr std::string_view kLabelPrefix = "contract: ";

// The stream is a temporary that closes at the end of its statement, so the text is written out
// before the function returns.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The values are pasted in unescaped: id and state must hold no quotes or backslashes.
std::string record(const std::string& id, const std::string& state) {
  return "{\"kiv_id\":\"" + id +
         "\",\"pid\":999999,\"mode\":\"listen\",\"started\":\"2026-01-01T00:00:00Z\",\"session_id\":\"test-session\","
         "\"state\":\"" +
         state + "\"}";
}

// Runs before the probe's command in the same home. Workers are written straight to disk, which
// allows states and nesting to be chosen freely, while TwoPerches goes through the tool itself.
void seed(PhaseRun& run, const std::filesystem::path& home, Fixture fixture) {
  const std::filesystem::path kivery = home / ".yrt" / "kivery";
  switch (fixture) {
    case Fixture::None:
      return;
    case Fixture::Bystander:
      make_listener_perch(home, "bystander");
      return;
    case Fixture::Workers:
      for (const auto& [dir, id, state] :
           {std::tuple{kivery / "wren", "wren", "listener"}, std::tuple{kivery / "wren-w2", "wren-w2", "listener"},
            std::tuple{kivery / "wren" / "nested" / "wren-w3", "wren-w3", "working"}}) {
        // Creating the inbox also creates the perch directory above it, and for wren-w3 the nested
        // level as well.
        std::filesystem::create_directories(dir / "inbox");
        write_file(dir / "ready", "");
        write_file(dir / "info.json", record(id, state));
      }
      return;
    case Fixture::TwoPerches:
      for (const char* id : {"one", "two"}) {
        static_cast<void>(run.call(kiv_command(home).arg("setup").arg(id).stdin_mode(Stdio::Null), "setup", kProbeBound));
      }
      return;
  }
}

// Needs both position and label to agree. The position separates entries with equal labels, and
// the label keeps a call from being judged by another probe's predicate.
const Probe* probe_of(const CallOp& call, std::size_t index_in_phase) {
  if (!call.label.starts_with(kLabelPrefix) || index_in_phase >= probes().size()) return nullptr;
  const Probe& probe = probes()[index_in_phase];
  return call.label.substr(kLabelPrefix.size()) == probe.label ? &probe : nullptr;
}

}  // namespace

void ContractWorkload::generate(PhaseRun& run) const {
  // A slow tool on a busy machine may take longer than the probes' share:
  // they are all made while the run lasts, unless one has hung, which ends
  // them once the phase's overrun is used up too.
  bool hung = false;
  for (const Probe& probe : probes()) {
    if (run.stopping() || (hung && Clock::now() >= run.phase_end() + kPhaseOverrun)) {
      run.note("the probes' time was up: the later probes were not made");
      return;
    }
    // A home for each probe keeps the perches of one from showing up in the next.
    TestHome home = make_home();
    seed(run, home.path(), probe.fixture);
    Command command = kiv_command(home.path());
    for (const std::string& arg : probe.args) command.arg(arg);
    if (probe.without_session) command.env_remove("KIV_SESSION_ID");
    if (probe.input.empty()) command.stdin_mode(Stdio::Null);
    // Negative once the phase has ended; the lower limit below then applies. With 6 s left the
    // bound is 6 s, with 15 s left it is 10 s, and past the end it is 2 s.
    const milliseconds left = std::chrono::duration_cast<milliseconds>(run.phase_end() - Clock::now());
    const CallOp made = run.call_fairly(command, std::string(kLabelPrefix) + probe.label,
                                        std::max(milliseconds(2000), std::min(kProbeBound, left)), probe.input);
    // Stays set once any probe was killed, which makes the overrun limit at the top of the loop
    // count from then on.
    hung = hung || made.outcome == Outcome::Unknown;
  }
}

void ContractWorkload::check(const History& history, std::size_t phase, std::vector<Violation>& found) const {
  std::size_t index = 0;  // the probes are recorded in the table's order
  for (std::size_t c = 0; c < history.calls.size(); ++c) {
    const CallOp& call = history.calls[c];
    if (call.phase != phase || !call.label.starts_with(kLabelPrefix)) continue;
    // The index moves on even when no probe matches, so one odd call does not misalign those after
    // it.
    const Probe* probe = probe_of(call, index++);
    if (probe == nullptr) continue;
    // Judged before the predicate: a killed call has no exit status, and the predicate would blame
    // a wrong status instead of the hang.
    if (call.outcome == Outcome::Unknown) {
      found.push_back({violation::kContract, phase, call.label.substr(kLabelPrefix.size()) + ": did not end", {}, {}, {c}});
      continue;
    }
    if (const std::string broken = probe->broken(call); !broken.empty()) {
      found.push_back({violation::kContract, phase, call.label.substr(kLabelPrefix.size()) + ": " + broken, {}, {}, {c}});
    }
  }
}

std::vector<std::string> ContractWorkload::report_lines(const History& history, std::size_t phase) const {
  std::size_t made = 0;
  // Adds 1 for each matching call. A run cut short shows as, for example, "7 of 19 probes made".
  for (const CallOp& call : history.calls) made += call.phase == phase && call.label.starts_with(kLabelPrefix);
  return {std::to_string(made) + " of " + std::to_string(probes().size()) + " probes made"};
}

}  // namespace kivtest::soak
