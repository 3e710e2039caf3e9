/*
 * Keeps each test's bookkeeping of process groups, homes, leaks and listings under that context's
 * own mutex, and a registry of live contexts under a separate one. A started child is registered
 * with its group and unregistered later, while its group id stays on record so that survivors can
 * still be reached. The interrupt path walks the registry, taking the registry mutex first and a
 * context's mutex inside it; keep that order in new code.
 */
#include "case_context.h"

#include "leaked_processes.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "subprocess_platform.h"

namespace kivtest {
namespace {

// Each thread has its own value, so tests on different threads don't see each other's context. A
// thread that a test starts reads null until it makes a Scope itself.
thread_local TestContext* current_context = nullptr;

// Every live context, so that an interrupt can reach all running tests.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<TestContext*>& registry() {
  static std::vector<TestContext*> contexts;
  return contexts;
}

}  // namespace

TestContext::TestContext(std::string name) : name_(std::move(name)) {
  std::lock_guard lock(registry_mutex());
  registry().push_back(this);
}

TestContext::~TestContext() {
  // Waits while kill_and_clean_all walks the registry, so a context can't go away under that walk.
  std::lock_guard lock(registry_mutex());
  std::erase(registry(), this);
}

TestContext* TestContext::current() { return current_context; }

TestContext::Scope::Scope(TestContext& context) : previous_(current_context) {
  current_context = &context;
}

// Restoring the earlier pointer lets scopes nest; they must end in reverse order, on the thread
// that made them.
TestContext::Scope::~Scope() { current_context = previous_; }

void TestContext::register_child(pid_t pgid, std::string command_line, std::shared_ptr<ToolCall> call) {
  std::lock_guard lock(mutex_);
  children_.push_back({pgid, std::move(command_line), std::move(call)});
  groups_.push_back(pgid);
}

void TestContext::unregister_child(pid_t pgid) {
  std::lock_guard lock(mutex_);
  // Leaves groups_ alone. With groups 40 and 41 registered and 40 unregistered, kill_all_groups
  // kills 41 by id and hands 40 to kill_reaped_groups.
  std::erase_if(children_, [pgid](const Child& child) { return child.pgid == pgid; });
}

std::vector<std::string> TestContext::kill_children() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> killed;
  for (const Child& child : children_) {
    kill_process_group(child.pgid);
    if (child.call) child.call->mark_killed_by_suite();
    killed.push_back(child.command_line);
  }
  return killed;
}

void TestContext::kill_all_groups() {
  std::lock_guard lock(mutex_);
  std::vector<long> reaped;
  for (pid_t pgid : groups_) {
    const bool live = std::any_of(children_.begin(), children_.end(), [pgid](const Child& c) { return c.pgid == pgid; });
    // A leader not yet reaped holds its group's id: killing by it is safe.
    if (live) {
      kill_process_group(pgid);
    } else {
      reaped.push_back(static_cast<long>(pgid));
    }
  }
  kill_reaped_groups(reaped);
}

void TestContext::kill_leaked(const std::filesystem::path& home) {
  std::vector<long> live, own;
  {
    // Copies the ids and releases the lock, so registering isn't held up during the process
    // search.
    std::lock_guard lock(mutex_);
    for (const Child& child : children_) live.push_back(static_cast<long>(child.pgid));
    for (pid_t pgid : groups_) own.push_back(static_cast<long>(pgid));
  }
  std::vector<LeakedProcess> found = kill_processes_using_home(home, live, own);
  std::lock_guard lock(mutex_);
  for (const LeakedProcess& process : found) leaks_.push_back(describe(process));
}

std::vector<std::string> TestContext::take_leaks() {
  std::lock_guard lock(mutex_);
  // Empties the list, so each leak is reported once.
  return std::exchange(leaks_, {});
}

void TestContext::register_home(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  homes_.push_back(std::move(path));
}

void TestContext::unregister_home(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  std::erase(homes_, path);
}

void TestContext::add_home_listing(std::string listing) {
  std::lock_guard lock(mutex_);
  home_listings_ += listing;
}

std::string TestContext::home_listings() const {
  std::lock_guard lock(mutex_);
  return home_listings_;
}

void TestContext::kill_and_clean_all() {
  std::lock_guard registry_lock(registry_mutex());
  for (TestContext* context : registry()) {
    std::vector<std::filesystem::path> homes;
    {
      // The lock ends with this block because kill_all_groups and kill_leaked take the same
      // non-recursive mutex.
      std::lock_guard lock(context->mutex_);
      homes = context->homes_;
    }
    // A test still running may start another tool while its home goes, and
    // that tool may write into the home during the removal: a few rounds
    // reach what such a race leaves.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
      context->kill_all_groups();
      bool left = false;
      for (const auto& home : homes) {
        context->kill_leaked(home);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        left = left || std::filesystem::exists(home, ignored);
      }
      if (!left) break;
    }
  }
}

}  // namespace kivtest
