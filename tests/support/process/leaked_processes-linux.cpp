// Linux: the environment and command line of every process the suite may
// read are in /proc/<pid>/environ and /proc/<pid>/cmdline.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "leaked_processes.h"

namespace kivtest {
namespace fs = std::filesystem;
namespace {

// A process that forks faster than it is killed would keep the search going
// for ever; a handful of rounds reaches any daemon that forks a few times.
constexpr int kRounds = 5;

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool environment_holds(const std::string& environ, const std::string& entry) {
  for (std::size_t at = 0; at < environ.size();) {
    const std::size_t end = std::min(environ.find('\0', at), environ.size());
    if (environ.compare(at, end - at, entry) == 0) return true;
    at = end + 1;
  }
  return false;
}

std::string command_line(long pid) {
  std::string text = read_whole(fs::path("/proc") / std::to_string(pid) / "cmdline");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The process group of `pid`, from the fifth field of its stat line (the
// second, the command name, is in parentheses and may hold anything).
std::optional<long> process_group(long pid) {
  const std::string stat = read_whole(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string state;
  long parent = 0, group = 0;
  if (!(fields >> state >> parent >> group)) return std::nullopt;
  return group;
}

struct Found {
  LeakedProcess process;
  bool own = false;  // in one of the test's own groups
};

bool among(const std::vector<long>& groups, std::optional<long> group) {
  return group && std::find(groups.begin(), groups.end(), *group) != groups.end();
}

std::vector<Found> find_round(const std::string& entry, const std::vector<long>& killed_groups,
                              const std::vector<long>& own_groups) {
  std::vector<Found> found;
  std::error_code error;
  for (const fs::directory_entry& dir : fs::directory_iterator("/proc", error)) {
    const std::string name = dir.path().filename().string();
    long pid = 0;
    auto [stop, parse_error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parse_error != std::errc() || stop != name.data() + name.size() || pid == ::getpid()) continue;
    // Unreadable (another user's) or gone meanwhile: not the test's.
    if (!environment_holds(read_whole(dir.path() / "environ"), entry)) continue;
    const std::optional<long> group = process_group(pid);
    if (among(killed_groups, group)) continue;
    found.push_back({{pid, command_line(pid)}, among(own_groups, group)});
  }
  return found;
}

}  // namespace

std::vector<LeakedProcess> kill_processes_using_home(const fs::path& home, const std::vector<long>& killed_groups,
                                                     const std::vector<long>& own_groups) {
  const std::string entry = "HOME=" + home.string();
  std::vector<long> killed_pids;
  std::vector<LeakedProcess> leaked;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<Found> found = find_round(entry, killed_groups, own_groups);
    std::erase_if(found, [&](const Found& f) {
      return std::find(killed_pids.begin(), killed_pids.end(), f.process.pid) != killed_pids.end();
    });
    if (found.empty()) break;
    for (Found& f : found) {
      ::kill(static_cast<pid_t>(f.process.pid), SIGKILL);
      killed_pids.push_back(f.process.pid);
      if (!f.own) leaked.push_back(std::move(f.process));
    }
  }
  return leaked;
}

void kill_reaped_groups(const std::vector<long>&) {}

}  // namespace kivtest
