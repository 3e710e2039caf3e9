// Child processes for the suite: subprocess.cpp is the shared half (starting,
// the transcript entry of each child, input and the line reader),
// subprocess-posix.cpp and subprocess-win32.cpp each platform's launch, wait
// and drain.
//
// Every pipe is created close-on-exec (on Windows: only a child's own pipe
// ends are inherited), so a child started by one test never holds another
// test's pipe open. Children start in a process group of their own (a Job
// object on Windows) with SIGPIPE (and the signals the suite blocks) back at
// their defaults. A Child that is released while its process may still run
// kills the whole group and reaps it: nothing a test started outlives the
// test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "case/transcript.h"

namespace kivtest {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// How the child's wait status reads to a test.
class ExitStatus {
 public:
  ExitStatus() = default;
  static ExitStatus from_wait_status(int status) { return ExitStatus(status); }

  // The exit code, when the child exited by itself: not when a signal or,
  // on Windows, an exception ended it.
  std::optional<int> code() const;
  // The exit code, or -1 when the child ended without one.
  int code_or_minus_one() const { return code().value_or(-1); }
  std::optional<int> signal() const;
  bool success() const { return code() == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)", or on Windows
  // "exception: 0xC0000005 (access violation)".
  std::string describe() const;
  // "9 (SIGKILL)"; empty when no signal ended the child.
  std::string signal_description() const;
  // How the child crashed, for "<command> crashed: <description>":
  // "killed by signal 11 (SIGSEGV)", or on Windows "exception 0xC0000005
  // (access violation)"; empty when it exited by itself.
  std::string crash_description() const;
  // Why the child has no exit code, after the -1 that stands for it:
  // "killed by signal 11, SIGSEGV", or on Windows "exception 0xC0000005,
  // access violation"; empty when it exited by itself.
  std::string no_code_reason() const;
  // How the child crashed, for "an earlier call, `<call>`, <summary>":
  // "was killed by SIGSEGV", or on Windows "ended by exception 0xC0000005
  // (access violation)"; empty when it exited by itself.
  std::string crash_summary() const;

  // The call that ended so, as messages name it ("kiv deliver x y"); empty
  // for a status not taken from a started command.
  const std::string& call() const { return call_; }
  ExitStatus of_call(std::string call) const {
    ExitStatus named = *this;
    named.call_ = std::move(call);
    return named;
  }

 private:
  explicit ExitStatus(int status) : status_(status) {}
  int status_ = 0;
  std::string call_;
};

// Each output holds at most a bounded head and tail of what the child wrote
// (BoundedCapture::text): a cut stream says so where bytes were left out.
struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Closed: the child starts without the stream, as a test of a tool that
// meets a closed standard stream needs.
enum class Stdio { Pipe, Inherit, Null, Closed };

class Child;
class LineReader;

// A program, its ordered arguments, environment changes applied in order over
// the suite's environment (the last change of a name wins), and optional bytes
// for standard input.
class Command {
 public:
  explicit Command(std::string program);

  Command& arg(std::string value);
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& input(std::string bytes);
  Command& stdin_mode(Stdio mode);
  Command& stdout_mode(Stdio mode);
  Command& stderr_mode(Stdio mode);
  // The child's stream is a copy of `fd`, a descriptor of the caller's (a
  // pipe end, a file) that stays the caller's and open.
  Command& stdin_from(int fd);
  Command& stdout_to(int fd);
  Command& stderr_to(int fd);
  // The name the program goes by in messages ("kiv"); by default its path.
  Command& named(std::string name);

  // Runs to completion with all three streams piped: writes the input on its
  // own thread and closes it (a failed write is ignored), drains both outputs
  // concurrently, waits without a time limit. Throws std::system_error when
  // the program cannot be started or waited for.
  Output run() const;
  // The same run, bounded: a child still running `limit` after its start is
  // killed with its group, and what it wrote so far comes back with
  // `timed_out` set.
  struct Bounded;
  Bounded run_within(std::chrono::milliseconds limit) const;

  // Starts without waiting, with the configured stream modes (default: all
  // piped). The input bytes, if any, are not written: use Child::write_input.
  // Throws std::system_error when the program cannot be started.
  Child spawn() const;

  // The program and its arguments, space separated, for messages.
  std::string display() const;
  // The environment changes, program and arguments as a shell line.
  std::string shell_line() const;
  // The program's name and its arguments, quoted where a shell needs it:
  // the call as messages name it ("kiv deliver spooltest sender2").
  std::string brief() const;
  // The environment the child gets: the suite's own with the changes applied.
  std::vector<std::string> environment() const;

  const std::string& program() const { return program_; }
  const std::vector<std::string>& args() const { return args_; }

 private:
  struct EnvChange {
    std::string name;
    std::optional<std::string> value;  // nullopt: removed
  };

  // Starts the process, with the configured stream modes (each platform's
  // half). The Child is not yet known to the running test.
  Child launch() const;
  // Starts the process and makes it known to the running test (if any): its
  // process group, and its entry in the test's transcript, with the input
  // bytes that run() writes when `runs_to_completion`.
  Child start(bool runs_to_completion) const;
  // run() and run_within(): the input written on a thread of its own.
  Bounded run_to_end(std::optional<std::chrono::milliseconds> limit) const;

  std::string program_;
  std::string name_;  // empty: the program's path
  std::vector<std::string> args_;
  std::vector<EnvChange> env_changes_;
  std::optional<std::string> input_;
  Stdio stdin_ = Stdio::Pipe;
  Stdio stdout_ = Stdio::Pipe;
  Stdio stderr_ = Stdio::Pipe;
  // The caller's descriptors for the streams given one; -1: the mode above.
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// A started child process, the leader of its own process group.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  const std::string& display() const { return display_; }

  // The parent's ends of the piped streams; empty when not piped or taken.
  std::optional<UniqueFd> take_stdin();
  std::optional<UniqueFd> take_stdout();
  std::optional<UniqueFd> take_stderr();

  // Whether the child's standard input is piped and still held here.
  bool has_stdin() const { return static_cast<bool>(stdin_); }
  // Writes all of `bytes` to the child's standard input and closes it, so
  // that the child reads them and then the end of its input; its transcript
  // entry shows them as the call's input. Blocks until the pipe has taken
  // every byte. A child that closed its input unread gives
  // std::errc::broken_pipe; a child without a held input,
  // std::errc::bad_file_descriptor.
  std::error_code write_input(std::string_view bytes);
  // Reads the child's standard output line by line on a thread of its own
  // (LineReader), adding every byte read to the child's transcript entry.
  // Null when standard output is not piped or was taken.
  std::unique_ptr<LineReader> read_stdout_lines();

  // Non-blocking status query: nullopt while the child runs.
  std::optional<ExitStatus> try_wait();
  // SIGKILL to the child's process group. Harmless when it already ended.
  void kill();
  // Closes standard input if still held, then waits without a time limit.
  ExitStatus wait();

  struct Collected {
    Output output;
    bool timed_out = false;
  };
  // Closes standard input if still held, drains the remaining piped outputs
  // concurrently, then waits. With a limit, a child whose outputs have not
  // ended by then is killed with its group and reaped; what it wrote so far
  // is returned with `timed_out` set. Throws std::system_error on failure.
  Collected wait_with_output(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  friend class Command;
  Child(pid_t pid, std::string display, UniqueFd in, UniqueFd out, UniqueFd err);
  // Waits (options 0) or only looks (WNOHANG, or non-zero on Windows); each
  // platform's half. A child found ended goes through ended().
  ExitStatus reap(int options, bool* still_running);
  // Records how the child ended: its status, its transcript entry, and the
  // running test's process groups.
  ExitStatus ended(ExitStatus status);
  // For the destructor: closes the pipes, and kills and reaps the child if
  // it still runs.
  void end_and_reap() noexcept;

  pid_t pid_ = -1;
  std::string display_;
  std::string brief_;  // the call as messages name it, for its exit status
  UniqueFd stdin_, stdout_, stderr_;
  std::optional<ExitStatus> status_;
  std::shared_ptr<ToolCall> call_;
};

// A bounded run's result (Command::run_within).
struct Command::Bounded {
  Output output;
  bool timed_out = false;
};

// An error as C++ and POSIX programs word it: "No such file or directory
// (errno 2)"; an error of another category (a Windows error code) names its
// category: "Access is denied. (system error 5)".
std::string describe_error(const std::error_code& error);
// "No such file or directory (errno 2)".
std::string describe_error(const std::system_error& error);

// Reads everything from `fd` until end of file, retrying on EINTR.
std::string read_to_end(int fd);

// Writes all of `bytes` to `fd`. A reader that has gone is
// std::errc::broken_pipe on every platform.
std::error_code write_all(int fd, std::string_view bytes);

// A pipe's read end whose blocking reads another thread can cancel.
class CancellableReader {
 public:
  explicit CancellableReader(UniqueFd pipe);
  ~CancellableReader();
  CancellableReader(const CancellableReader&) = delete;
  CancellableReader& operator=(const CancellableReader&) = delete;

  // Up to `size` bytes: the count read, 0 at the end of the stream, -1 once
  // cancelled or when the read failed.
  long read_some(char* buffer, std::size_t size);
  // Makes a waiting read_some, and every later one, return -1. Thread-safe.
  void cancel();
  // Closes the pipe, so that its writer sees the reader gone. Only from the
  // reading thread.
  void close() { pipe_.reset(); }

 private:
  struct Wakeup;
  UniqueFd pipe_;
  std::unique_ptr<Wakeup> wakeup_;
};

}  // namespace kivtest
