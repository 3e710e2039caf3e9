#include "soak_generator.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "home/kiv_command.h"
#include "soak_workload.h"

namespace kivtest::soak {
namespace {

using std::chrono::milliseconds;

// The workloads that come first get this part of the run, within these
// bounds (at most a third of the run).
constexpr double kFirstPart = 0.1;
constexpr milliseconds kFirstMin{2000}, kFirstMax{5000};
// Of each phase's time, this part (within these bounds) is left for its end.
constexpr double kEndPart = 0.2;
constexpr milliseconds kEndMin{300}, kEndMax{2500};

// Each workload's own random numbers, so that one running beside the others
// leaves theirs as the seed makes them.
std::uint64_t workload_seed(std::uint64_t seed, std::size_t index) { return seed * 1'000'003 + index; }

// The tool sets up a perch and stops it, both within `until`: a tool whose
// first call hangs ends the run within its margin, as any other would.
void start_check(const std::filesystem::path& home, Clock::time_point until) {
  const auto left = [until] {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
  };
  Command setup = kiv_command(home).arg("setup").arg("soak").stdin_mode(Stdio::Null);
  Command::Bounded result;
  try {
    result = setup.run_within(left());
  } catch (const std::system_error& error) {
    throw StartError("cannot run the tool: " + describe_error(error));
  }
  if (result.timed_out) {
    throw StartError("the tool cannot set up a perch: " + setup.shell_line() + " did not end within " +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kHardMargin).count()) +
                     " s; the soak killed it");
  }
  if (!result.output.status.success()) {
    throw StartError("the tool cannot set up a perch: " + setup.shell_line() + " ended with " +
                     result.output.status.describe() + "; standard error: " + result.output.err);
  }
  static_cast<void>(kiv_command(home).arg("stop").arg("soak").stdin_mode(Stdio::Null).run_within(left()));
}

}  // namespace

History run_generator(const std::filesystem::path& home, const GeneratorSettings& settings) {
  // The check's time is the run's: the run's bound holds from here.
  const Clock::time_point started = Clock::now();
  start_check(home, started + kHardMargin);
  const Clock::time_point planned_end = started + settings.duration;
  RunState state(home, settings.alphabet, started, planned_end + kHardMargin, settings.stop_requested,
                 settings.progress);
  const auto& workloads = registered_workloads();
  auto run_one = [&](std::size_t index, Clock::time_point rounds_end, Clock::time_point phase_end) {
    const Workload& workload = *workloads[index];
    const std::size_t phase = state.add_phase(workload.name());
    PhaseRun run(state, phase, workload.name(), workload_seed(settings.seed, index), rounds_end, phase_end);
    try {
      workload.generate(run);
    } catch (const std::system_error& error) {
      run.note("the phase stopped early: " + describe_error(error));
    }
    state.phase_ended(phase);
  };

  std::vector<std::thread> beside;
  for (std::size_t i = 0; i < workloads.size(); ++i) {
    if (workloads[i]->schedule() == Schedule::Beside) beside.emplace_back(run_one, i, planned_end, planned_end);
  }
  const auto duration = std::chrono::duration_cast<milliseconds>(settings.duration);
  const auto first_end =
      started + std::min(std::clamp(std::chrono::duration_cast<milliseconds>(duration * kFirstPart), kFirstMin, kFirstMax),
                         duration / 3);
  for (std::size_t i = 0; i < workloads.size(); ++i) {
    if (workloads[i]->schedule() == Schedule::First && !state.stop_requested()) run_one(i, first_end, first_end);
  }
  double shares = 0;
  for (const Workload* workload : workloads) {
    if (workload->schedule() == Schedule::InTurn) shares += workload->share();
  }
  // Each phase's window is its share of what is left, from where the
  // previous one ended: a phase that overran takes from the later ones, not
  // from the run's bound.
  double done = 0;
  const Clock::time_point in_turn_start = std::max(Clock::now(), first_end);
  const auto in_turn_time = std::max(planned_end - in_turn_start, Clock::duration::zero());
  for (std::size_t i = 0; i < workloads.size() && !state.stop_requested(); ++i) {
    if (workloads[i]->schedule() != Schedule::InTurn) continue;
    done += workloads[i]->share();
    const Clock::time_point phase_end =
        in_turn_start + std::chrono::duration_cast<Clock::duration>(in_turn_time * (done / shares));
    const auto window = std::max(phase_end - Clock::now(), Clock::duration::zero());
    const auto end_part = std::clamp(std::chrono::duration_cast<milliseconds>(window * kEndPart), kEndMin, kEndMax);
    run_one(i, phase_end - end_part, phase_end);
  }
  for (std::thread& thread : beside) thread.join();
  return state.take_history();
}

}  // namespace kivtest::soak
