/*
 * Starts child processes with posix_spawnp, each leading its own process group, then drains their
 * output, reaps them and words their exit status. Command::launch wires the standard streams,
 * keeps the parent's pipe ends and passes them to the Child it returns. Output is read either by
 * OutputDrains, which polls both pipes on the waiting thread, or by CancellableReader, whose wait
 * another thread can break off. Descriptors are held in UniqueFd and pipes are close-on-exec,
 * because a stray copy of a write end would keep a reader from seeing the end of the stream.
 */
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "subprocess_platform.h"
#include "text/capture.h"

extern char** environ;

namespace kivtest {
namespace {

// Takes the error as an argument because posix_spawnp returns its error, while the other calls
// here leave theirs in errno.
[[noreturn]] void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

struct Pipe {
  UniqueFd read_end, write_end;
};

// Where pipe2 is missing (macOS), a pipe is made first and marked
// close-on-exec after: no child may be started in between, or it would
// inherit the pipe. Pipes and starts then take this lock.
constexpr bool kPipesNeedSpawnLock = !KIV_HAVE_PIPE2;
std::mutex& pipe_spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Where no lock is needed the result owns no mutex, so callers can hold it the same way on every
// platform.
std::unique_lock<std::mutex> lock_pipes_and_spawns() {
  if (!kPipesNeedSpawnLock) return {};
  return std::unique_lock(pipe_spawn_mutex());
}

Pipe make_pipe() {
  int fds[2];
#if KIV_HAVE_PIPE2
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno);
#else
  const auto lock = lock_pipes_and_spawns();
  if (::pipe(fds) != 0) throw_errno(errno);
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The abbreviations of the signals a child may end by, as sigabbrev_np
// (glibc only) gives them.
const char* signal_abbreviation(int number) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},   {SIGTRAP, "TRAP"},
      {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},   {SIGFPE, "FPE"},   {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},
      {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},
      {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"}, {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"}, {SIGTTIN, "TTIN"},
      {SIGTTOU, "TTOU"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"},
      {SIGPROF, "PROF"}, {SIGWINCH, "WINCH"}, {SIGSYS, "SYS"},
  };
  // A signal not in the table, such as a real-time one, gives null, and the callers then print the
  // number alone.
  for (const auto& [signal, name] : kNames) {
    if (signal == number) return name;
  }
  return nullptr;
}

// RAII wrappers so that every early exit releases the spawn objects.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

// One write may take only part of the bytes: if 4 of 10 are taken, the next pass offers the
// remaining 6. An error is returned, not thrown, and the bytes written before it stay written.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::generic_category()};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A second pipe whose write end, closed, wakes a reader waiting in poll().
struct CancellableReader::Wakeup {
  UniqueFd read_end, write_end;
};

CancellableReader::CancellableReader(UniqueFd pipe) : pipe_(std::move(pipe)), wakeup_(std::make_unique<Wakeup>()) {
  Pipe wakeup = make_pipe();
  wakeup_->read_end = std::move(wakeup.read_end);
  wakeup_->write_end = std::move(wakeup.write_end);
}

CancellableReader::~CancellableReader() = default;

// Nothing is ever written to this pipe: closing its write end makes poll report a hang-up on the
// read end. That state lasts, so a cancel that comes before read_some is not lost, and later reads
// fail too.
void CancellableReader::cancel() { wakeup_->write_end.reset(); }

long CancellableReader::read_some(char* buffer, std::size_t size) {
  for (;;) {
    pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {wakeup_->read_end.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Checked before the data pipe, so a cancel wins even when bytes are waiting.
    if (fds[1].revents != 0) return -1;
    const ssize_t n = ::read(pipe_.get(), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of stream; -1 stands for a failed read as well as a cancel, and the caller
    // can't tell them apart.
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

bool environment_entry_names(std::string_view entry, std::string_view name) {
  // The size test comes first to keep the index in range. For the name HOME, "HOME=/x" matches
  // while "HOMEDIR=/x" has a D where the equals sign must be.
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

// A negative pid addresses the whole group. This reaches what the child forked because launch
// makes the child the leader of a group with its own pid as id.
void kill_process_group(pid_t pgid) { ::kill(-pgid, SIGKILL); }

void UniqueFd::reset() {
  // The member becomes -1 as it is closed, so a second reset does nothing and can't close a
  // descriptor that has since reused the number.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<int> ExitStatus::code() const {
  // A child that a signal ended has no exit code, so at most one of code() and signal() holds a
  // value.
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(status_)) return WTERMSIG(status_);
  return std::nullopt;
}

std::string ExitStatus::signal_description() const {
  const std::optional<int> s = signal();
  if (!s) return {};
  const char* abbrev = signal_abbreviation(*s);
  // Signal 9 gives "9 (SIGKILL)".
  return std::to_string(*s) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
}

std::string ExitStatus::crash_description() const {
  return signal() ? "killed by signal " + signal_description() : std::string();
}

std::string ExitStatus::no_code_reason() const {
  // Empty when there is an exit code; a child ended by signal 9 gives "killed by signal 9,
  // SIGKILL".
  if (code()) return {};
  if (const std::optional<int> s = signal()) {
    const char* abbrev = signal_abbreviation(*s);
    return "killed by signal " + std::to_string(*s) + (abbrev ? std::string(", SIG") + abbrev : "");
  }
  return "wait status " + std::to_string(status_);
}

std::string ExitStatus::crash_summary() const {
  const std::optional<int> s = signal();
  if (!s) return {};
  const char* abbrev = signal_abbreviation(*s);
  return "was killed by " + (abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(*s));
}

std::string ExitStatus::describe() const {
  if (auto c = code()) return "exit status: " + std::to_string(*c);
  if (signal()) return "signal: " + signal_description();
  return "wait status: " + std::to_string(status_);
}

Child Command::launch() const {
  FileActions actions;
  std::optional<Pipe> in, out, err;
  // A descriptor given by the caller wins over the mode. A mode that matches no branch adds no
  // action, so the child inherits the parent's stream.
  const auto wire = [&](Stdio mode, int fd, int target, bool child_reads, std::optional<Pipe>& pipe) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions.actions, fd, target);
    } else if (mode == Stdio::Closed) {
      posix_spawn_file_actions_addclose(&actions.actions, target);
    } else if (mode == Stdio::Pipe) {
      pipe = make_pipe();
      const int child_end = child_reads ? pipe->read_end.get() : pipe->write_end.get();
      // dup2 clears close-on-exec on the target; every other pipe end stays close-on-exec.
      posix_spawn_file_actions_adddup2(&actions.actions, child_end, target);
    } else if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions.actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    }
  };
  wire(stdin_, stdin_fd_, STDIN_FILENO, true, in);
  wire(stdout_, stdout_fd_, STDOUT_FILENO, false, out);
  wire(stderr_, stderr_fd_, STDERR_FILENO, false, err);

  SpawnAttr attr;
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so these are put back to their default action for
  // the child.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  // The signal mask is inherited too; an empty one keeps signals blocked in the calling thread
  // from staying blocked in the child.
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  // Zero makes the child lead a new group whose id equals its pid, set up before the program runs.
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> env = environment();
  std::vector<char*> envp;
  // These pointers reach into the strings of env, which must not change or go away before the
  // spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage;
  argv_storage.push_back(program_);
  argv_storage.insert(argv_storage.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Taken only after wire has made its pipes: make_pipe locks the same non-recursive mutex where
  // pipe2 is missing, so locking earlier would deadlock there.
  const auto lock = lock_pipes_and_spawns();
  const int rc = posix_spawnp(&pid, program_.c_str(), &actions.actions, &attr.attr, argv.data(), envp.data());
  if (rc != 0) throw_errno(rc);

  // The child's pipe ends close as the optionals go out of scope. Were the parent to keep a write
  // end, reading the child's output would never reach the end.
  return Child(pid, display(), in ? std::move(in->write_end) : UniqueFd(),
               out ? std::move(out->read_end) : UniqueFd(), err ? std::move(err->read_end) : UniqueFd());
}

Child::~Child() {
  if (pid_ >= 0) end_and_reap();
}

ExitStatus Child::reap(int options, bool* still_running) {
  *still_running = false;
  // The system hands out a child's status once, and its pid may be reused afterwards, so a known
  // status is returned without another waitpid.
  if (status_) return *status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw_errno(errno);
  // Happens only with WNOHANG. The status returned here is a placeholder, and the caller must look
  // at the flag first, as try_wait does.
  if (r == 0) {
    *still_running = true;
    return {};
  }
  return ended(ExitStatus::from_wait_status(status));
}

std::optional<ExitStatus> Child::try_wait() {
  bool running = false;
  ExitStatus status = reap(WNOHANG, &running);
  if (running) return std::nullopt;
  return status;
}

// Both pipes are drained with poll() on the waiting thread. Whatever the
// child writes is read to the end; only a bounded part is kept.
struct OutputDrains::State {
  UniqueFd out, err;
  std::shared_ptr<ToolCall> call;
  BoundedCapture out_kept{kCheckedHeadBytes, kCheckedTailBytes};
  BoundedCapture err_kept{kCheckedHeadBytes, kCheckedTailBytes};
};

OutputDrains::OutputDrains(UniqueFd out, UniqueFd err, std::shared_ptr<ToolCall> call)
    : state_(std::make_unique<State>(State{std::move(out), std::move(err), std::move(call)})) {}

OutputDrains::~OutputDrains() = default;

// Returns true once both pipes have ended and false at the deadline, with what was read kept in
// the state. A pipe ends when its last writer closes it, so a grandchild holding the stream can
// keep this waiting after the child has exited.
bool OutputDrains::until_ended(std::optional<Clock::time_point> deadline) {
  State& s = *state_;
  while (s.out || s.err) {
    pollfd fds[2];
    nfds_t n = 0;
    if (s.out) fds[n++] = {s.out.get(), POLLIN, 0};
    if (s.err) fds[n++] = {s.err.get(), POLLIN, 0};
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      // The cast cuts fractions: 7.4 ms left becomes 7, and the added one makes poll wait 8, so it
      // doesn't wake just short of the deadline and spin.
      timeout_ms = static_cast<int>(left.count()) + 1;
    }
    const int ready = ::poll(fds, n, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    for (nfds_t i = 0; i < n; ++i) {
      // Hang-ups and errors also set revents, so the read below gets to see them and closes the
      // pipe.
      if (fds[i].revents == 0) continue;
      // Compared by descriptor, not by index, since stderr moves to slot 0 once stdout has closed.
      const bool is_out = fds[i].fd == s.out.get();
      UniqueFd& fd = is_out ? s.out : s.err;
      char buffer[65536];
      // One read for each ready pipe, then poll again, so a busy stream can't leave the other to
      // fill up and block the child.
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        (is_out ? s.out_kept : s.err_kept).append(bytes);
        if (s.call) s.call->append(is_out ? ToolCall::Stream::Out : ToolCall::Stream::Err, bytes);
      } else if (got == 0 || errno != EINTR) {
        fd.reset();  // end of stream, or a failed read: what was read stands
      }
    }
  }
  return true;
}

// What was read by the deadline stands; the pipes close unread.
void OutputDrains::after_kill() {}

std::string OutputDrains::out() const { return state_->out_kept.text(); }
std::string OutputDrains::err() const { return state_->err_kept.text(); }

// Blocks until the writers have closed the pipe. A failed read ends it like the end of the stream,
// returning what was read so far without reporting the error.
std::string read_to_end(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return data;
    }
  }
}

}  // namespace kivtest
