// Child processes for the suite (Windows).
//
// Each child starts suspended, joins a Job object of its own that kills all
// its processes when closed, and then runs: whatever the tool starts lands in
// the same Job, as on POSIX in the child's process group. Only the child's
// own pipe ends are inherited (an explicit handle list), so one test's child
// never holds another test's pipe. The parent's ends are C runtime file
// descriptors over the pipe handles, so tests use them as on POSIX.
#include "subprocess.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "exception_codes-win32.h"
#include "subprocess_platform.h"
#include "case_context.h"
#include "text/capture.h"
#include "text/text-win32.h"

namespace kivtest {
namespace {

// The status a child gets when the suite ends it, reported like SIGKILL.
constexpr int kKilledStatus = INT_MIN;
constexpr UINT kKilledExitCode = 137;  // 128 + SIGKILL, for whoever looks at the code
constexpr int kSigkill = 9;

// The exit code as Windows gives it, from where an ExitStatus keeps it.
std::uint32_t exit_code_bits(int status) { return static_cast<std::uint32_t>(status); }

std::error_code windows_error(DWORD error) {
  // The suite's messages name a missing program as POSIX does.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (error == ERROR_ACCESS_DENIED) return std::make_error_code(std::errc::permission_denied);
  return {static_cast<int>(error), std::system_category()};
}

[[noreturn]] void throw_last_error() { throw std::system_error(windows_error(::GetLastError())); }

struct OwnedHandle {
  HANDLE handle = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    std::swap(handle, other.handle);
    return *this;
  }
  ~OwnedHandle() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  HANDLE release() { return std::exchange(handle, nullptr); }
};

// The process and Job of every child started and not yet released, by pid.
// A pid is not reused while its process handle is open here.
struct Started {
  OwnedHandle process;
  OwnedHandle job;
  bool killed = false;
  bool reaped = false;
  bool registered = false;  // a test context kills its Job when the test ends
};

std::mutex& started_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<pid_t, Started>& started() {
  static std::map<pid_t, Started> table;
  return table;
}

// Ends every process of the Job and waits, within a bound, until none runs:
// a Windows file in use cannot be deleted, so the home must wait for them.
void terminate_job(Started& entry) {
  entry.killed = true;
  if (entry.job.handle == nullptr) return;
  ::TerminateJobObject(entry.job.handle, kKilledExitCode);
  const ULONGLONG deadline = ::GetTickCount64() + 5000;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  while (::QueryInformationJobObject(entry.job.handle, JobObjectBasicAccountingInformation, &info, sizeof info,
                                     nullptr) &&
         info.ActiveProcesses != 0 && ::GetTickCount64() < deadline) {
    ::Sleep(5);
  }
}

// An inheritable handle for one of the child's standard streams.
struct ChildEnd {
  OwnedHandle handle;
};

ChildEnd inheritable(HANDLE source) {
  HANDLE copy = nullptr;
  if (source == nullptr || source == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return {OwnedHandle(copy)};
}

ChildEnd null_device(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) throw_last_error();
  return {OwnedHandle(nul)};
}

// A pipe whose child end alone is inheritable; the parent's end becomes a C
// runtime descriptor.
ChildEnd make_pipe(bool child_reads, UniqueFd& parent_end) {
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) throw_last_error();
  OwnedHandle reader(read_end), writer(write_end);
  OwnedHandle& child = child_reads ? reader : writer;
  OwnedHandle& parent = child_reads ? writer : reader;
  if (!::SetHandleInformation(child.handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) throw_last_error();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(parent.handle), (child_reads ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  parent.release();  // now owned by the descriptor
  parent_end = UniqueFd(fd);
  return {std::move(child)};
}

// Quotes one argument so that CommandLineToArgvW and the C runtime give it
// back unchanged: backslashes count only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name is split by other rules (no escapes): quotes only.
  std::wstring line = L"\"" + wide_from_utf8(program) + L"\"";
  for (const std::string& arg : args) {
    line += L' ';
    append_quoted(line, wide_from_utf8(arg));
  }
  return line;
}

std::wstring environment_block(const std::vector<std::string>& env) {
  std::wstring block;
  for (const std::string& entry : env) {
    block += wide_from_utf8(entry);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  explicit AttributeList(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) throw_last_error();
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list);
      throw_last_error();
    }
  }
  ~AttributeList() { ::DeleteProcThreadAttributeList(list); }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
};

// A child that crashes must end at once rather than wait on an error dialog
// ("... has stopped working", a DLL not found). Children inherit the suite's
// error mode.
void keep_crashes_from_dialogs() {
  static const bool done = [] {
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return true;
  }();
  static_cast<void>(done);
}

OwnedHandle make_kill_on_close_job() {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.handle == nullptr) throw_last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    throw_last_error();
  }
  return job;
}

// One output drained to its end on a thread of its own; only a bounded part
// is kept, and every byte also goes to the call's transcript entry.
struct Drain {
  std::mutex mutex;
  std::condition_variable ended_changed;
  BoundedCapture kept{kCheckedHeadBytes, kCheckedTailBytes};
  bool ended = false;
};

std::shared_ptr<Drain> start_drain(UniqueFd fd, std::shared_ptr<ToolCall> call, ToolCall::Stream stream) {
  auto drain = std::make_shared<Drain>();
  if (!fd) {
    drain->ended = true;
    return drain;
  }
  std::thread([drain, fd = std::move(fd), call = std::move(call), stream] {
    const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      const std::string_view bytes(buffer, got);
      if (call) call->append(stream, bytes);
      std::lock_guard lock(drain->mutex);
      drain->kept.append(bytes);
    }
    std::lock_guard lock(drain->mutex);
    drain->ended = true;
    drain->ended_changed.notify_all();
  }).detach();
  return drain;
}

}  // namespace

std::error_code write_all(int fd, std::string_view bytes) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(pipe, bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) return std::make_error_code(std::errc::broken_pipe);
      return windows_error(error);
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Anonymous pipes have no waitable reads: the reader looks at the pipe every
// few milliseconds and at the flag in between.
struct CancellableReader::Wakeup {
  std::atomic<bool> cancelled{false};
};

CancellableReader::CancellableReader(UniqueFd pipe) : pipe_(std::move(pipe)), wakeup_(std::make_unique<Wakeup>()) {}

CancellableReader::~CancellableReader() = default;

void CancellableReader::cancel() { wakeup_->cancelled = true; }

long CancellableReader::read_some(char* buffer, std::size_t size) {
  const HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(pipe_.get()));
  while (!wakeup_->cancelled) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (available == 0) {
      ::Sleep(5);
      continue;
    }
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, static_cast<DWORD>(std::min<std::size_t>(size, available)), &got, nullptr)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long>(got);
  }
  return -1;
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) env.push_back(utf8_from_wide(entry));
  ::FreeEnvironmentStringsW(block);
  return env;
}

bool environment_entry_names(std::string_view entry, std::string_view name) {
  // Names such as "=C:" start with '='; their own '=' follows.
  const std::size_t equals = entry.find('=', 1);
  if (equals == std::string_view::npos) return false;
  return same_text_ignoring_case(entry.substr(0, equals), name);
}

void kill_process_group(pid_t pgid) {
  std::lock_guard lock(started_mutex());
  const auto found = started().find(pgid);
  if (found == started().end()) return;
  terminate_job(found->second);
  // A reaped leader's Job has done its work once killed: closing it releases the pid.
  if (found->second.reaped) started().erase(found);
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::_close(std::exchange(fd_, -1));
}

std::optional<int> ExitStatus::code() const {
  if (status_ == kKilledStatus || is_exception_code(exit_code_bits(status_))) return std::nullopt;
  return status_;
}

std::optional<int> ExitStatus::signal() const {
  if (status_ == kKilledStatus) return kSigkill;
  return std::nullopt;
}

// Windows has no signals: a process the suite ended reads as SIGKILL does on
// POSIX, so that every platform's messages agree.
std::string ExitStatus::signal_description() const { return signal() ? "9 (SIGKILL)" : ""; }

std::string ExitStatus::crash_description() const {
  if (signal()) return "killed by signal " + signal_description();
  if (code()) return {};
  return "exception " + describe_exception_code(exit_code_bits(status_));
}

std::string ExitStatus::no_code_reason() const {
  if (signal()) return "killed by signal 9, SIGKILL";
  if (code()) return {};
  const std::uint32_t bits = exit_code_bits(status_);
  const std::string_view meaning = exception_code_meaning(bits);
  return "exception " + exception_code_hex(bits) + (meaning.empty() ? "" : ", " + std::string(meaning));
}

std::string ExitStatus::crash_summary() const {
  if (signal()) return "was killed by SIGKILL";
  if (code()) return {};
  return "ended by exception " + describe_exception_code(exit_code_bits(status_));
}

std::string ExitStatus::describe() const {
  if (auto c = code()) return "exit status: " + std::to_string(*c);
  if (signal()) return "signal: " + signal_description();
  return "exception: " + describe_exception_code(exit_code_bits(status_));
}

Child Command::launch() const {
  UniqueFd in, out, err;
  const auto wire = [](Stdio mode, int fd, DWORD standard, bool child_reads, UniqueFd& parent_end) {
    // The caller's descriptor is a C runtime one over a handle.
    if (fd >= 0) return inheritable(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    // A closed stream is one the child gets no handle for.
    if (mode == Stdio::Closed) return ChildEnd{};
    if (mode == Stdio::Pipe) return make_pipe(child_reads, parent_end);
    if (mode == Stdio::Null) return null_device(child_reads);
    ChildEnd inherited = inheritable(::GetStdHandle(standard));
    return inherited.handle.handle != nullptr ? std::move(inherited) : null_device(child_reads);
  };
  ChildEnd child_in = wire(stdin_, stdin_fd_, STD_INPUT_HANDLE, true, in);
  ChildEnd child_out = wire(stdout_, stdout_fd_, STD_OUTPUT_HANDLE, false, out);
  ChildEnd child_err = wire(stderr_, stderr_fd_, STD_ERROR_HANDLE, false, err);

  std::vector<HANDLE> handles;
  for (HANDLE handle : {child_in.handle.handle, child_out.handle.handle, child_err.handle.handle}) {
    if (handle != nullptr && std::find(handles.begin(), handles.end(), handle) == handles.end()) {
      handles.push_back(handle);
    }
  }
  AttributeList attributes(handles);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in.handle.handle;
  startup.StartupInfo.hStdOutput = child_out.handle.handle;
  startup.StartupInfo.hStdError = child_err.handle.handle;
  startup.lpAttributeList = attributes.list;

  std::wstring line = command_line(program_, args_);
  std::wstring env = environment_block(environment());
  OwnedHandle job = make_kill_on_close_job();
  keep_crashes_from_dialogs();
  PROCESS_INFORMATION info{};
  // A new process group keeps the console's Ctrl-C for the suite, which then
  // ends the children itself.
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
                      EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr,
                        &startup.StartupInfo, &info)) {
    throw_last_error();
  }
  OwnedHandle process(info.hProcess), thread(info.hThread);
  if (!::AssignProcessToJobObject(job.handle, process.handle)) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.handle, kKilledExitCode);
    throw std::system_error(windows_error(error));
  }
  ::ResumeThread(thread.handle);

  const auto pid = static_cast<pid_t>(info.dwProcessId);
  TestContext* context = TestContext::current();
  {
    std::lock_guard lock(started_mutex());
    started()[pid] = Started{std::move(process), std::move(job), false, false, context != nullptr};
  }
  return Child(pid, display(), std::move(in), std::move(out), std::move(err));
}

Child::~Child() {
  if (pid_ < 0) return;
  end_and_reap();
  // Without a test context nobody kills the Job later: closing it does.
  std::lock_guard lock(started_mutex());
  const auto found = started().find(pid_);
  if (found != started().end() && !found->second.registered) started().erase(found);
}

// `options` non-zero: only look; zero: wait without a time limit.
ExitStatus Child::reap(int options, bool* still_running) {
  *still_running = false;
  if (status_) return *status_;
  HANDLE process = nullptr;
  {
    std::lock_guard lock(started_mutex());
    process = started().at(pid_).process.handle;
  }
  const DWORD waited = ::WaitForSingleObject(process, options != 0 ? 0 : INFINITE);
  if (waited == WAIT_TIMEOUT) {
    *still_running = true;
    return {};
  }
  if (waited != WAIT_OBJECT_0) throw_last_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) throw_last_error();
  ExitStatus status;
  {
    std::lock_guard lock(started_mutex());
    Started& entry = started().at(pid_);
    entry.reaped = true;
    // A child that had ended before the suite's kill keeps its own status, as on POSIX.
    const bool killed = entry.killed && code == kKilledExitCode;
    status = ExitStatus::from_wait_status(killed ? kKilledStatus : static_cast<int>(code));
  }
  return ended(status);
}

std::optional<ExitStatus> Child::try_wait() {
  bool running = false;
  ExitStatus status = reap(1, &running);
  if (running) return std::nullopt;
  return status;
}

// Each output drains on a thread of its own; a bounded wait leaves a reader
// behind, which finishes when its pipe ends.
struct OutputDrains::State {
  std::shared_ptr<Drain> out, err;
};

OutputDrains::OutputDrains(UniqueFd out, UniqueFd err, std::shared_ptr<ToolCall> call)
    : state_(std::make_unique<State>(State{start_drain(std::move(out), call, ToolCall::Stream::Out),
                                           start_drain(std::move(err), call, ToolCall::Stream::Err)})) {}

OutputDrains::~OutputDrains() = default;

bool OutputDrains::until_ended(std::optional<Clock::time_point> deadline) {
  for (Drain* drain : {state_->out.get(), state_->err.get()}) {
    std::unique_lock lock(drain->mutex);
    const auto ended = [&] { return drain->ended; };
    if (!deadline) {
      drain->ended_changed.wait(lock, ended);
    } else if (!drain->ended_changed.wait_until(lock, *deadline, ended)) {
      return false;
    }
  }
  return true;
}

// The Job's processes are gone, so the pipes end unless a process outside it
// holds them; what was read by then stands.
void OutputDrains::after_kill() { until_ended(Clock::now() + std::chrono::seconds(2)); }

std::string OutputDrains::out() const {
  std::lock_guard lock(state_->out->mutex);
  return state_->out->kept.text();
}

std::string OutputDrains::err() const {
  std::lock_guard lock(state_->err->mutex);
  return state_->err->kept.text();
}

std::string read_to_end(int fd) {
  const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  std::string data;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  return data;
}

}  // namespace kivtest
