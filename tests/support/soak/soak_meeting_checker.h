// The rules of the scenarios where agents meet, beyond the message rules
// (soak_checker.h): pure functions of a history, each adding the
// violations of one phase. They hold the tool only to what no correct
// messaging tool can do otherwise: a message names the sender it was sent
// by; two sub-agents never share a worker id; a worker the hook printed
// takes messages while its parent lives; a perch set up and polled takes
// them; a poller whose reader left ends, and what the closed pipe cannot
// have swallowed stays for the next poller.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "soak_history.h"
#include "soak_workload.h"

namespace kivtest::soak {

namespace violation {
inline constexpr const char* kSenderWrong = "sender wrong";
inline constexpr const char* kWorkerShared = "worker id shared";
inline constexpr const char* kWorkerNoPerch = "worker answers NO_PERCH";
inline constexpr const char* kWorkerRemoved = "live worker removed";
inline constexpr const char* kOutlivedReader = "poller outlived its reader";
}  // namespace violation

// The label of a sub-agent start; its standard error names the worker.
inline constexpr const char* kHookLabel = "hook-subagent-start";

// What a closed pipe may have swallowed beyond the message being written:
// one pipe buffer (Linux's default).
inline constexpr std::size_t kPipeBuffer = 64 * 1024;

// The worker ids a hook printed on standard error ("WORKER:<id>" lines).
std::vector<std::string> printed_workers(const std::string& err);

// The phase's worker ids, each as often as hooks printed it.
std::vector<std::string> phase_workers(const History& history, std::size_t phase);

// A message handed over whole next to the tool's own naming of another
// sender ("__REPLY_TO__:<id>" after it or "from=<id>" before it, where the
// tool names one at all).
void check_senders(const History& history, std::size_t phase, std::vector<Violation>& found);

// Two WORKER lines with one id.
void check_worker_ids(const History& history, std::size_t phase, std::vector<Violation>& found);

// A send refused with NO_PERCH by a perch the phase kept set up and polled
// (`kind`: kSendFailed), or by a worker a hook printed (`kind`: the
// scenario's word for it); `workers_only` leaves the other perches' refusals
// to the message rules.
void check_no_perch(const History& history, std::size_t phase, const char* kind, bool workers_only,
                    std::vector<Violation>& found);

// Pollers whose reader left: each must end (PollOp::killed: the soak killed
// it once it had outlived its reader), and of the messages of its round
// none may be lost beyond the message being written and a pipe buffer.
void check_readers_left(const History& history, std::size_t phase, std::vector<Violation>& found);

}  // namespace kivtest::soak
