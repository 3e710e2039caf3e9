// `native_kiv --soak SECONDS [--seed N]`: the tool judged under concurrent
// senders, concurrent pollers and kills (soak_generator.h records what
// happened, soak_checker.h judges it, soak_report.h tells it).
#pragma once

#include <ostream>

#include "runner/runner_options.h"

namespace kivtest::soak {

// Runs the soak `options.repeat` times; the exit status: 0 when every run
// passed, 1 on a violation or when the tool cannot be started, 3 when the
// JUnit report cannot be written, 128 + the signal when interrupted.
int run_soak(const RunnerOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kivtest::soak
