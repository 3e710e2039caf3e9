#include "kiv_call.h"

#include <exception>
#include <thread>

#include "process/subprocess.h"
#include "runner/interrupts.h"
#include "tool_under_test.h"

namespace kiv::testing {

CallResult call_kiv(const KivCall& call, std::chrono::milliseconds bound, const CallOptions& options) {
  kivtest::Command command(options.prefix.empty() ? tool_path() : options.prefix.front());
  if (!options.prefix.empty()) {
    for (std::size_t i = 1; i < options.prefix.size(); ++i) command.arg(options.prefix[i]);
    command.arg(tool_path());
  }
  for (const std::string& arg : call.args) command.arg(arg);
  const auto utf8 = [](const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  if (options.home_only) command.env_remove("YRT_HOME").env("HOME", utf8(*options.home_only));
  else command.env("YRT_HOME", utf8(call.data));
  command.env_remove("KIV_SESSION_ID").env_remove("KIV_PARENT_ID");
  if (call.parent_id) command.env("KIV_PARENT_ID", *call.parent_id);
  if (call.session_id) command.env("KIV_SESSION_ID", *call.session_id);
  // A kiv that ends before reading its input must fail the write, not end the tests.
  kivtest::ignore_broken_pipes();
  CallResult result;
  kivtest::Child child = command.spawn();
  if (options.stderr_unread) child.take_stderr().reset();
  // From a thread of its own: a kiv that never reads its input must not
  // block the test. It ends when kiv has read everything or has gone.
  std::thread feeder([in = *child.take_stdin(), &call]() mutable {
    kivtest::write_all(in.get(), call.input);
    in.reset();
  });
  const kivtest::Child::Collected collected = child.wait_with_output(bound);
  feeder.join();
  result.ended = !collected.timed_out;
  result.status = collected.output.status.code().value_or(-1);
  result.out = collected.output.out;
  result.err = collected.output.err;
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

}  // namespace kiv::testing
