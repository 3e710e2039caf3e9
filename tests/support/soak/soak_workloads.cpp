// The soak's workloads, in the order the report lists them: the one place a
// scenario is registered (soak_workload.h says how one plugs in).
#include <algorithm>

#include "soak_contract.h"
#include "soak_deferred.h"
#include "soak_meetings.h"
#include "soak_one_perch.h"
#include "soak_workload.h"

namespace kivtest::soak {
namespace {

// One class serves four workloads that differ only in name and in the option each sets. These
// objects live at namespace scope because the registry keeps their addresses.
const OnePerchWorkload kCalm({.name = "calm", .forced_poll_steps = true});
const OnePerchWorkload kSendersKilled({.name = "senders killed", .kill_senders = true});
const OnePerchWorkload kPollersKilled({.name = "pollers killed", .kill_pollers = true});
const OnePerchWorkload kReaderFull({.name = "poller killed with its reader full", .fill_reader = true});
const DeferredWorkload kDeferred;
const ContractWorkload kContract;
// The meeting workloads likewise share a class and differ by the Meeting value passed.
const MeetingWorkload kMesh(Meeting::Mesh);
const MeetingWorkload kSubAgents(Meeting::SubAgents);
const MeetingWorkload kStaleSetup(Meeting::StaleSetup);
const MeetingWorkload kReadersLeave(Meeting::ReadersLeave);
const MeetingWorkload kDoctorBeside(Meeting::DoctorBeside);
const MeetingWorkload kSessions(Meeting::Sessions);

}  // namespace

// The list is built on the first call and its order is independent of the definitions above:
// kContract is defined after kCalm but listed first. A workload left out of it cannot be found by
// name.
const std::vector<const Workload*>& registered_workloads() {
  static const std::vector<const Workload*> workloads = {
      &kContract,
      &kCalm,
      &kSendersKilled,
      &kPollersKilled,
      &kReaderFull,
      &kDeferred,
      &kSessions,
      &kMesh,
      &kSubAgents,
      &kStaleSetup,
      &kReadersLeave,
      &kDoctorBeside,
  };
  return workloads;
}

// Names must match exactly: "calm" gives kCalm, "Calm" gives nullptr. Were two names equal, the
// earlier in the list would win.
const Workload* find_workload(std::string_view name) {
  const auto& all = registered_workloads();
  const auto found = std::find_if(all.begin(), all.end(), [&](const Workload* w) { return w->name() == name; });
  return found == all.end() ? nullptr : *found;
}

}  // namespace kivtest::soak
