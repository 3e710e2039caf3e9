// Per-test bookkeeping shared by the runner, the child-process layer and test homes.
//
// The runner creates one TestContext for each test and makes it current on the
// thread that runs the test. Everything a test starts or creates that must not
// outlive it (child process groups, home directories) is registered here, so
// that the runner can end a hung test and the suite can clean up on SIGINT.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "case/transcript.h"

namespace kivtest {

class TestContext {
 public:
  explicit TestContext(std::string name);
  ~TestContext();
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  const std::string& name() const { return name_; }

  // The context of the test running on this thread, or null outside a test.
  static TestContext* current();
  // Makes `context` current on this thread for the lifetime of the guard.
  class Scope {
   public:
    explicit Scope(TestContext& context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TestContext* previous_;
  };

  // Child-process layer: a started child leads its own process group; its
  // transcript entry, if any, learns that the suite killed it.
  void register_child(pid_t pgid, std::string command_line, std::shared_ptr<ToolCall> call = nullptr);
  void unregister_child(pid_t pgid);
  // Sends SIGKILL to every registered process group; returns their command
  // lines. The children stay registered until their owner reaps them.
  std::vector<std::string> kill_children();
  // Sends SIGKILL to every process group this test started whose leader is
  // not yet reaped, and ends what is left of the others the safe way the
  // platform has (kill_reaped_groups), so that whatever a tool forked ends
  // with the test without a reused group id reaching another program.
  void kill_all_groups();

  // Kills the processes that escaped this test's groups but still run with
  // `home` as their HOME, and keeps them for the report.
  void kill_leaked(const std::filesystem::path& home);
  // The processes kill_leaked found so far, each "pid N: command line".
  std::vector<std::string> take_leaks();

  // Test homes: directories removed when their owner is released.
  void register_home(std::filesystem::path path);
  void unregister_home(const std::filesystem::path& path);

  // The tool calls of the test, for its report.
  Transcript& transcript() { return transcript_; }
  // The listing of a home taken as it was removed after a failure.
  void add_home_listing(std::string listing);
  std::string home_listings() const;

  // For the suite's interrupt handler: kills the children of every live
  // context and removes every registered home. Safe to call from a thread
  // while tests run; not async-signal-safe (call it from a sigwait thread).
  static void kill_and_clean_all();

 private:
  struct Child {
    pid_t pgid;
    std::string command_line;
    std::shared_ptr<ToolCall> call;
  };

  std::string name_;
  mutable std::mutex mutex_;
  std::vector<Child> children_;
  std::vector<pid_t> groups_;  // every group started, reaped or not
  std::vector<std::filesystem::path> homes_;
  std::vector<std::string> leaks_;
  Transcript transcript_;
  std::string home_listings_;
};

}  // namespace kivtest
