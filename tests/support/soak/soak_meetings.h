// The soak's scenarios where agents meet, each a workload (soak_workload.h):
// many perches (mesh), sub-agents started together, a perch whose holder
// has ended, readers that leave, doctor beside live workers, and a
// session's parent among its sub-agents. Each runs rounds that hold the
// risky calls and release them together; their rules beyond the message
// rules are in soak_meeting_checker.h.
#pragma once

#include "soak_workload.h"

namespace kivtest::soak {

enum class Meeting { Mesh, SubAgents, StaleSetup, ReadersLeave, DoctorBeside, Sessions };

class MeetingWorkload : public Workload {
 public:
  explicit constexpr MeetingWorkload(Meeting meeting) : meeting_(meeting) {}
  std::string name() const override;
  void generate(PhaseRun& run) const override;
  void check(const History& history, std::size_t phase, std::vector<Violation>& found) const override;
  std::vector<std::string> report_lines(const History& history, std::size_t phase) const override;

 private:
  Meeting meeting_;
};

}  // namespace kivtest::soak
