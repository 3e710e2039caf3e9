// Processes that escaped a test's process groups (a daemon that called
// setsid) still carry the test's home in their environment: every child of
// the tool inherits HOME. They are found by that and killed when the home
// goes. Where the platform offers no such search (or holds a test's
// processes in a job object that ends with it) nothing is found.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivtest {

struct LeakedProcess {
  long pid = 0;
  std::string command_line;  // arguments joined by spaces
};

// Kills with SIGKILL every process other than this one whose environment
// holds HOME=`home`, repeating while new ones turn up (a leaked process may
// fork while it is being killed), and returns those that escaped the test:
// members of `killed_groups` are skipped (they were killed with their group
// already and may not have ended yet), and members of `own_groups` (the
// groups the test started, whose leaders may have been reaped) are killed
// without being returned: they never left the test's groups.
std::vector<LeakedProcess> kill_processes_using_home(const std::filesystem::path& home,
                                                     const std::vector<long>& killed_groups,
                                                     const std::vector<long>& own_groups = {});

// Ends what is left of process groups whose leaders were reaped. Once the
// last process of such a group has ended, its id is free, and a program
// started since (another test's tool, another program on the machine) may
// lead a group of that id: where the process table can be searched by HOME,
// the survivors are reached that way instead (kill_processes_using_home),
// and nothing is killed by id here. Elsewhere the id is the only way left.
void kill_reaped_groups(const std::vector<long>& groups);

// "pid 123: sleep 1000"
inline std::string describe(const LeakedProcess& process) {
  return "pid " + std::to_string(process.pid) + ": " + process.command_line;
}

}  // namespace kivtest
