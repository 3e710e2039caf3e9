// The platform-independent half of the child-process layer: the command
// builder, the complete run and the bounded wait with outputs, and all that
// makes a child known to the running test: its process group and its
// transcript entry, recorded where the child starts (Command::start) and where
// it ends (Child::ended), with its input and whether the suite killed it.
// Starting, waiting, killing and draining are in subprocess-<platform>.cpp.
#include "subprocess.h"

#include <thread>
#include <utility>

#include "line_reader.h"
#include "subprocess_platform.h"
#include "case_context.h"

namespace kivtest {

// The self-check matters because reset() closes fd_ and leaves -1: a self-move would then release
// that -1 and lose the descriptor. For any other source, the old descriptor is closed before the
// new one is taken.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_changes_.push_back({std::move(name), std::move(value)});
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_changes_.push_back({std::move(name), std::nullopt});
  return *this;
}

Command& Command::input(std::string bytes) {
  input_ = std::move(bytes);
  return *this;
}

Command& Command::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}

Command& Command::stdout_mode(Stdio mode) {
  stdout_ = mode;
  return *this;
}

Command& Command::stderr_mode(Stdio mode) {
  stderr_ = mode;
  return *this;
}

Command& Command::stdin_from(int fd) {
  stdin_fd_ = fd;
  return *this;
}

Command& Command::stdout_to(int fd) {
  stdout_fd_ = fd;
  return *this;
}

Command& Command::stderr_to(int fd) {
  stderr_fd_ = fd;
  return *this;
}

Command& Command::named(std::string name) {
  name_ = std::move(name);
  return *this;
}

// Passes no environment changes, so the call reads the same whatever env() and env_remove() were
// given; shell_line() includes them.
std::string Command::brief() const { return shell_command_line(name_.empty() ? program_ : name_, args_, {}); }

// Joins without quoting: the single argument "a b" reads like two. This is text for messages, not
// a line to run.
std::string Command::display() const {
  std::string text = program_;
  for (const auto& a : args_) text += ' ' + a;
  return text;
}

std::string Command::shell_line() const {
  std::vector<kivtest::EnvChange> changes;
  for (const auto& change : env_changes_) changes.emplace_back(change.name, change.value);
  return shell_command_line(program_, args_, changes);
}

// Each change first erases the entries of its name and then appends its value, if it has one.
// Setting A=1 and then A=2 therefore leaves one entry, A=2, and a removal stops after the erase.
// Names compare by the platform's rule, ignoring case on Windows.
std::vector<std::string> Command::environment() const {
  std::vector<std::string> env = inherited_environment();
  for (const auto& change : env_changes_) {
    std::erase_if(env, [&](const std::string& entry) { return environment_entry_names(entry, change.name); });
    if (change.value) env.push_back(change.name + '=' + *change.value);
  }
  return env;
}

Child Command::spawn() const { return start(false); }

Output Command::run() const { return run_to_end(std::nullopt).output; }

Command::Bounded Command::run_within(std::chrono::milliseconds limit) const { return run_to_end(limit); }

// The input needs its own thread: a child may fill its output pipes before it reads its input, and
// a parent blocked in the write could not drain them.
Command::Bounded Command::run_to_end(std::optional<std::chrono::milliseconds> limit) const {
  Child child = start(true);
  std::thread writer;
  if (input_) {
    if (auto fd = child.take_stdin()) {
      // The thread owns the pipe end and a copy of the bytes. The descriptor closes when the
      // thread's function object is destroyed, which gives the child its end of input.
      writer = std::thread([fd = std::move(*fd), bytes = *input_]() mutable {
        static_cast<void>(write_all(fd.get(), bytes));  // the child stopped reading: its business
      });
    }
  } else {
    child.take_stdin();  // closed at once: the child sees end of input
  }
  Child::Collected collected;
  // A std::thread destroyed while joinable calls std::terminate, so the writer is joined on the
  // exception path too.
  try {
    collected = child.wait_with_output(limit);
  } catch (...) {
    if (writer.joinable()) writer.join();
    throw;
  }
  // A child killed at its bound has closed its input: the writer has ended.
  if (writer.joinable()) writer.join();
  return {std::move(collected.output), collected.timed_out};
}

Child Command::start(bool runs_to_completion) const {
  Child child = launch();
  child.brief_ = brief();
  // Without a running test call_ stays null, which is why its other users check it first.
  if (TestContext* context = TestContext::current()) {
    child.call_ = context->transcript().add(shell_line(), child.brief_);
    context->register_child(child.pid_, display(), child.call_);
    // A spawned child with a piped input gets neither mark here: write_input() records the bytes
    // if they are sent later.
    if (runs_to_completion && input_) {
      child.call_->set_input(*input_);
    } else if (runs_to_completion || stdin_ == Stdio::Null) {
      child.call_->set_input_closed();
    }
  }
  return child;
}

Child::Child(pid_t pid, std::string display, UniqueFd in, UniqueFd out, UniqueFd err)
    : pid_(pid), display_(std::move(display)), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

// The source is left with pid -1, so that on Windows its destructor returns at once instead of
// killing the child that now belongs to the new object.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      display_(std::move(other.display_)),
      brief_(std::move(other.brief_)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(other.status_),
      call_(std::move(other.call_)) {}

// Moving out leaves stdin_ at -1, so a second call gives nullopt. From then on wait() cannot close
// the input: the caller must, or a child that reads to the end keeps waiting.
std::optional<UniqueFd> Child::take_stdin() {
  if (!stdin_) return std::nullopt;
  return std::move(stdin_);
}

std::optional<UniqueFd> Child::take_stdout() {
  if (!stdout_) return std::nullopt;
  return std::move(stdout_);
}

std::optional<UniqueFd> Child::take_stderr() {
  if (!stderr_) return std::nullopt;
  return std::move(stderr_);
}

std::error_code Child::write_input(std::string_view bytes) {
  if (!stdin_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (call_) call_->set_input(bytes);
  const std::error_code error = write_all(stdin_.get(), bytes);
  // Closed after a failed write as well, so a second write_input() gets bad_file_descriptor.
  stdin_.reset();
  return error;
}

std::unique_ptr<LineReader> Child::read_stdout_lines() {
  if (!stdout_) return nullptr;
  return std::make_unique<LineReader>(std::move(stdout_), call_);
}

// Once status_ is set here, kill() does nothing more for this child.
ExitStatus Child::ended(ExitStatus status) {
  status = status.of_call(brief_);
  status_ = status;
  if (call_) call_->finish(status.describe(), status.crash_summary());
  if (TestContext* context = TestContext::current()) context->unregister_child(pid_);
  return status;
}

// Only sends the kill; status_ stays empty until a later wait or query reaps the child.
void Child::kill() {
  if (status_) return;
  kill_process_group(pid_);
  if (call_) call_->mark_killed_by_suite();
}

// kill() comes before reap(0), which waits without a limit. An exception leaving this noexcept
// function would end the suite.
void Child::end_and_reap() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (status_) return;
  try {
    kill();
    bool running = false;
    reap(0, &running);
  } catch (const std::exception&) {
    // Nothing more can be done for a child that cannot be waited for.
  }
}

// Piped outputs are not drained here, so a child that fills one nobody reads would never end;
// wait_with_output() is for that case.
ExitStatus Child::wait() {
  stdin_.reset();
  if (call_) call_->await(std::nullopt);
  bool running = false;
  return reap(0, &running);
}

Child::Collected Child::wait_with_output(std::optional<std::chrono::milliseconds> limit) {
  using Clock = OutputDrains::Clock;
  stdin_.reset();
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  if (call_) call_->await(limit);
  // Outputs ended, the child may still run: wait for it within the limit.
  const auto ends_by = [this](Clock::time_point until) {
    // The status is queried before the clock, so a child that has ended counts as in time even if
    // the deadline has just passed.
    while (!try_wait()) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  Collected collected;
  OutputDrains drains(std::move(stdout_), std::move(stderr_), call_);
  // Both phases share one deadline. With a limit of 200 ms and outputs that end after 50, the
  // child has the remaining 150 to exit. Without a limit neither phase can time out, and wait()
  // below does the waiting.
  collected.timed_out = !drains.until_ended(deadline) || (deadline && !ends_by(*deadline));
  if (collected.timed_out) {
    // The child itself may be gone while a process it started still holds an output; if its status
    // was not collected yet, the kill still reaches the group.
    kill();
    drains.after_kill();
  }
  collected.output.status = wait();
  collected.output.out = drains.out();
  collected.output.err = drains.err();
  return collected;
}

std::string describe_error(const std::error_code& error) {
  const std::string number = std::to_string(error.value());
  // Windows errors mapped to a std::errc take this branch too: access denied, Windows error 5,
  // reads as errno 13.
  if (error.category() == std::generic_category()) return error.message() + " (errno " + number + ")";
  return error.message() + " (" + error.category().name() + " error " + number + ")";
}

std::string describe_error(const std::system_error& error) { return describe_error(error.code()); }

}  // namespace kivtest
