#include "kiv_call.h"

#include <exception>
#include <thread>
#include <utility>

#include "process/subprocess.h"
#include "runner/interrupts.h"
#include "scratch_stream.h"
#include "tool_under_test.h"

namespace kiv::testing {

namespace {

// A thread joined when it goes: declared before the child it feeds, so that
// the child is killed first and a write it never reads ends.
struct JoinedThread {
  std::thread thread;
  ~JoinedThread() {
    if (thread.joinable()) thread.join();
  }
};

// The command of a call, with the scratch files it owns.
struct PreparedCall {
  explicit PreparedCall(std::string program) : command(std::move(program)) {}
  kivtest::Command command;
  UniqueFd in_file, out_file, err_file;
};

// Gives the command one of kiv's streams. `file` receives the scratch file
// a File stream needs.
void wire_stream(kivtest::Command& command, int target, KivStream stream, const std::string& input, UniqueFd& file) {
  int fd = -1;
  kivtest::Stdio mode = kivtest::Stdio::Pipe;
  switch (stream.kind) {
    case KivStream::Kind::Pipe:
    case KivStream::Kind::Unread:  // its reader goes once kiv runs (let_go_unread)
    case KivStream::Kind::Held:
      break;
    case KivStream::Kind::File:
      file = target == 0 ? scratch_stream_with(input) : scratch_stream();
      fd = file.get();
      break;
    case KivStream::Kind::Descriptor:
      fd = stream.fd;
      break;
    case KivStream::Kind::Null:
      mode = kivtest::Stdio::Null;
      break;
    case KivStream::Kind::Closed:
      mode = kivtest::Stdio::Closed;
      break;
  }
  if (target == 0) {
    if (fd >= 0) command.stdin_from(fd);
    else command.stdin_mode(mode);
  } else if (target == 1) {
    if (fd >= 0) command.stdout_to(fd);
    else command.stdout_mode(mode);
  } else {
    if (fd >= 0) command.stderr_to(fd);
    else command.stderr_mode(mode);
  }
}

// `started`: kiv is left running, and kept output goes to scratch files.
PreparedCall prepare_call(const KivCall& call, bool started) {
  PreparedCall prepared(call.prefix.empty() ? std::string(tool_path()) : call.prefix.front());
  kivtest::Command& command = prepared.command;
  if (!call.prefix.empty()) {
    for (std::size_t i = 1; i < call.prefix.size(); ++i) command.arg(call.prefix[i]);
    command.arg(tool_path());
  }
  for (const std::string& arg : call.args) command.arg(arg);

  for (const std::string& entry : command.environment()) {
    if (entry.starts_with("KIV_")) command.env_remove(entry.substr(0, entry.find('=')));
  }
  const auto utf8 = [](const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  if (call.home) command.env_remove("YRT_HOME").env("HOME", utf8(*call.home));
  else command.env("YRT_HOME", utf8(call.data));
  if (call.parent_id) command.env("KIV_PARENT_ID", *call.parent_id);
  if (call.session_id) command.env("KIV_SESSION_ID", *call.session_id);

  const auto kept = [started](KivStream stream) {
    return started && stream.kind == KivStream::Kind::Pipe ? KivStream::file() : stream;
  };
  wire_stream(command, 0, call.in, call.input, prepared.in_file);
  wire_stream(command, 1, kept(call.out), call.input, prepared.out_file);
  wire_stream(command, 2, kept(call.err), call.input, prepared.err_file);
  return prepared;
}

// Closes the test's end of each output that nobody reads.
void let_go_unread(kivtest::Child& child, const KivCall& call) {
  if (call.out.kind == KivStream::Kind::Unread) child.take_stdout().reset();
  if (call.err.kind == KivStream::Kind::Unread) child.take_stderr().reset();
}

// Writes the call's input to kiv's piped standard input, from a thread of
// its own: a kiv that never reads its input must not block the test. It
// ends when kiv has read everything or has gone.
void feed_input(kivtest::Child& child, const KivCall& call, JoinedThread& feeder) {
  std::optional<kivtest::UniqueFd> in = child.take_stdin();
  if (!in) return;
  // A kiv that ends before reading its input must fail the write, not end the tests.
  kivtest::ignore_broken_pipes();
  feeder.thread = std::thread([in = std::move(*in), input = call.input]() mutable {
    static_cast<void>(kivtest::write_all(in.get(), input));
    in.reset();
  });
}

std::string transcript_of(const kivtest::Command& command, const std::string& ending, const std::string& out,
                          const std::string& err) {
  return "$ " + command.shell_line() + "\n" + ending + "\n--- standard output ---\n" + out +
         "\n--- standard error ---\n" + err + "\n";
}

std::string kept_text(const UniqueFd& file, const std::string& piped) {
  return file ? stream_contents(file.get()) : piped;
}

}  // namespace

CallResult call_kiv(const KivCall& call, std::chrono::milliseconds bound) {
  const PreparedCall prepared = prepare_call(call, false);
  JoinedThread feeder;
  kivtest::Child child = prepared.command.spawn();
  let_go_unread(child, call);
  feed_input(child, call, feeder);
  const kivtest::Child::Collected collected = child.wait_with_output(bound);
  CallResult result;
  result.ended = !collected.timed_out;
  result.status = collected.output.status.code_or_minus_one();
  result.out = kept_text(prepared.out_file, collected.output.out);
  result.err = kept_text(prepared.err_file, collected.output.err);
  result.transcript = transcript_of(
      prepared.command,
      result.ended ? collected.output.status.describe() : "killed after " + std::to_string(bound.count()) + " ms",
      result.out, result.err);
  return result;
}

CallsAtOnce call_kiv_at_once(const std::vector<KivCall>& calls, std::chrono::milliseconds bound) {
  CallsAtOnce ran{std::vector<CallResult>(calls.size()), std::vector<std::string>(calls.size())};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        ran.results[i] = call_kiv(calls[i], bound);
      } catch (const std::exception& error) {
        ran.errors[i] = error.what();
      }
    });
  for (std::thread& thread : threads) thread.join();
  return ran;
}

struct StartedKiv::State {
  explicit State(PreparedCall call) : prepared(std::move(call)) {}
  PreparedCall prepared;
  JoinedThread feeder;  // before the child: see JoinedThread
  std::optional<kivtest::Child> child;
  std::optional<kivtest::ExitStatus> status;
};

StartedKiv::StartedKiv(const KivCall& call) : state_(std::make_unique<State>(prepare_call(call, true))) {
  state_->child.emplace(state_->prepared.command.spawn());
  let_go_unread(*state_->child, call);
  feed_input(*state_->child, call, state_->feeder);
}

StartedKiv::~StartedKiv() { state_->child.reset(); }

std::int64_t StartedKiv::pid() const { return state_->child->pid(); }

bool StartedKiv::running() {
  if (!state_->status) state_->status = state_->child->try_wait();
  return !state_->status;
}

std::optional<int> StartedKiv::finish(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return state_->status->code_or_minus_one();
}

void StartedKiv::kill() { state_->child->kill(); }

void StartedKiv::close_stdout() { state_->child->take_stdout().reset(); }

std::string StartedKiv::out() const { return kept_text(state_->prepared.out_file, ""); }
std::string StartedKiv::err() const { return kept_text(state_->prepared.err_file, ""); }

std::string StartedKiv::transcript() const {
  const std::string ending = state_->status ? state_->status->describe() : "still running";
  return transcript_of(state_->prepared.command, ending, out(), err());
}

}  // namespace kiv::testing
