// The portable POSIX form of change notification, for systems without
// inotify (macOS and the BSDs, until they get a kqueue twin): the poller
// looks at its inbox again after a short bounded wait. A look costs a
// directory read and a stat, so twenty looks a second stay cheap, and a
// message is handed over within that interval of its arrival.
#include <memory>

#include "perch_watch.h"
#include "perch_watch_look_again.h"

namespace kiv {

struct PerchWatch::State {
  UniqueFd perch;  // the directory that was opened, whatever its path names now
};

PerchWatch::PerchWatch(const RoomDir& perch_dir, const RoomDir& /*inbox*/)
    : state_(std::make_unique<State>(State{look_again::hold(perch_dir)})) {}

PerchWatch::~PerchWatch() = default;

std::optional<std::string> PerchWatch::fallback() const { return std::nullopt; }

bool PerchWatch::wait(int out_fd) const { return look_again::wait(out_fd); }

WatchEvents PerchWatch::read_events() const { return look_again::events(state_->perch.get()); }

}  // namespace kiv
