/*
 * Records a test's tool calls while they run and renders them for its report afterwards. Each call
 * guards its own state with its own mutex, since several threads may write to it, while the
 * transcript guards only its list of shared calls. Code that needs both locks takes the list's
 * first and then a call's; keep that order, or two threads could block each other. A call's first
 * recorded ending is final, and the two crash queries compare its time with the moment the check
 * failed.
 */
#include "transcript.h"

#include <algorithm>
#include <cstdio>

#include "text/byte_escape.h"
#include "text/shell_word.h"

namespace kivtest {
namespace {

// A printf format that prints exactly `bytes`: octal escapes for anything
// that is not printable ASCII, so the line survives copying from a report.
std::string printf_format(std::string_view bytes) {
  std::string format = "'";
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xE9 would be negative and print as a much longer octal
    // number.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      format += "\\\\";
    } else if (c == '%') {
      format += "%%";
    } else if (c == '\'') {
      // A single-quoted shell string cannot hold a quote, so this closes the string, adds an
      // escaped quote and opens it again.
      format += "'\\''";
    } else if (c == '\n') {
      format += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char octal[8];
      // All three digits are needed: byte 1 followed by the character 7 becomes \0017, which
      // printf reads as \001 and then 7. A shorter \17 would be another byte.
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      format += octal;
    } else {
      format += c;
    }
  }
  return format + "'";
}

std::string milliseconds(std::chrono::steady_clock::duration took) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", std::chrono::duration<double, std::milli>(took).count());
  return text;
}

// The bytes shown line by line, each line escaped and indented.
void append_lines(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // The newline stays with its line, so "a\nb" is shown as two pieces, "a\n" and "b". A piece
    // has at least one byte, so the loop ends.
    const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    out += "    " + escape_bytes(bytes.substr(0, length)) + "\n";
    bytes.remove_prefix(length);
  }
}

void append_stream(std::string& out, std::string_view name, const BoundedCapture& capture) {
  out += "  " + std::string(name) + ": " + std::to_string(capture.total()) + " bytes";
  if (capture.cut()) {
    out += ", " + std::to_string(capture.left_out()) + " of them left out below";
  }
  out += "\n";
  append_lines(out, capture.head());
  if (capture.cut()) out += "    " + left_out_note(capture.left_out()) + "\n";
  append_lines(out, capture.tail());
}

}  // namespace

std::string shell_command_line(std::string_view program, const std::vector<std::string>& args,
                               const std::vector<EnvChange>& env_changes) {
  // The last change of a name wins. env(1) takes its removals before any
  // assignment, so they come first.
  std::vector<EnvChange> last;
  for (const EnvChange& change : env_changes) {
    // A changed name moves to the end of the list: A=1, B=2 and then A removed leaves B=2 and the
    // removal of A, printed as "env -u A B=2".
    std::erase_if(last, [&](const EnvChange& earlier) { return earlier.first == change.first; });
    last.push_back(change);
  }
  std::string line;
  for (const auto& [name, value] : last) {
    if (!value) line += " -u " + shell_word(name);
  }
  for (const auto& [name, value] : last) {
    if (value) line += " " + shell_word(name + "=" + *value);
  }
  // Each piece brought its own leading space, so "env" is joined directly; without changes there
  // is no env prefix at all.
  if (!line.empty()) line = "env" + line + " ";
  line += shell_word(program);
  for (const std::string& arg : args) line += " " + shell_word(arg);
  return line;
}

ToolCall::ToolCall(std::string command_line, std::string brief)
    : command_line_(std::move(command_line)), brief_(std::move(brief)) {}

void ToolCall::set_input_closed() {
  std::lock_guard lock(mutex_);
  input_kind_ = Input::Closed;
}

void ToolCall::set_input(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  input_kind_ = Input::Bytes;
  // Repeated calls add up. The capture has no tail, so only the first kShownHeadBytes can be
  // shown.
  input_.append(bytes);
}

void ToolCall::append(Stream stream, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  (stream == Stream::Out ? out_ : err_).append(bytes);
}

void ToolCall::note(std::string text) {
  std::lock_guard lock(mutex_);
  notes_.push_back(std::move(text));
}

void ToolCall::mark_killed_by_suite() {
  std::lock_guard lock(mutex_);
  // Has an effect only before finish: a call that already ended by itself is not reported as
  // killed.
  if (!ending_) killed_by_suite_ = true;
}

void ToolCall::await(std::optional<std::chrono::milliseconds> bound) {
  std::lock_guard lock(mutex_);
  // The first wait counts; a later one changes neither the bound nor the start time that
  // Transcript::awaited compares.
  if (ending_ || awaited_) return;
  awaited_ = AwaitedCall{brief_, bound, Clock::now()};
}

void ToolCall::finish(std::string ending, std::string crash) {
  std::lock_guard lock(mutex_);
  // Only the first ending is kept, with its crash text and times. ended_ means nothing until
  // ending_ is set, which is why the crash queries test ending_ first.
  if (ending_) return;
  ending_ = std::move(ending);
  crash_ = std::move(crash);
  ended_ = Clock::now();
  took_ = ended_ - started_;
  awaited_.reset();
}

std::string ToolCall::render() const {
  std::lock_guard lock(mutex_);
  std::string text = "$ ";
  // Only the kept head goes into the command, so a cut input replays just a prefix; the stdin line
  // below then says so.
  if (input_kind_ == Input::Bytes) text += "printf " + printf_format(input_.head()) + " | ";
  text += command_line_;
  if (input_kind_ == Input::Closed) text += " </dev/null";
  text += "\n";
  if (input_.cut()) {
    text += "  stdin: " + std::to_string(input_.total()) + " bytes, the first " + std::to_string(input_.head().size()) +
            " shown above\n";
  }
  if (ending_) {
    text += "  ended: " + *ending_ + (killed_by_suite_ ? ", killed by the suite" : "") + " after " +
            milliseconds(took_) + "\n";
  } else {
    text += "  ended: not waited for when the test ended\n";
  }
  append_stream(text, "stdout", out_);
  append_stream(text, "stderr", err_);
  for (const std::string& note : notes_) text += "  note: " + escape_bytes(note) + "\n";
  return text;
}

std::shared_ptr<ToolCall> Transcript::add(std::string command_line, std::string brief) {
  auto call = std::make_shared<ToolCall>(std::move(command_line), std::move(brief));
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  return call;
}

std::string Transcript::render() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& call : calls_) text += call->render();
  return text;
}

std::string Transcript::earlier_crash(std::chrono::steady_clock::time_point failed_at) const {
  struct Ended {
    std::string brief;
    std::string crash;  // empty: it exited by itself
    std::chrono::steady_clock::time_point at;
  };
  // The facts are copied under the locks and judged without them. Say A crashed and ended at 1 s,
  // B exited by itself at 2 s, C crashed at 3 s and the check failed at 4 s: C is left out as the
  // last, B has no crash text, and the note names A.
  std::vector<Ended> ended;
  {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls_) {
      std::lock_guard call_lock(call->mutex_);
      if (!call->ending_ || call->ended_ > failed_at) continue;
      // The suite's own kill takes precedence over the recorded crash text.
      std::string crash = call->killed_by_suite_ ? std::string("was killed by the suite") : call->crash_;
      ended.push_back({call->brief_, std::move(crash), call->ended_});
    }
  }
  if (ended.empty()) return {};
  // Of equal end times max_element keeps the first, the same choice judged_crash makes, so both
  // leave out or judge the same call.
  const auto last = std::max_element(ended.begin(), ended.end(),
                                     [](const Ended& a, const Ended& b) { return a.at < b.at; });
  const Ended* first = nullptr;
  std::size_t more = 0;
  for (auto it = ended.begin(); it != ended.end(); ++it) {
    if (it == last || it->crash.empty()) continue;
    if (first == nullptr) {
      first = &*it;
    } else {
      ++more;
    }
  }
  if (first == nullptr) return {};
  std::string note = "an earlier call, `" + first->brief + "`, " + first->crash;
  if (more != 0) {
    note += " (and " + std::to_string(more) +
            (more == 1 ? " more earlier call that did not exit by itself)"
                       : " more earlier calls that did not exit by themselves)");
  }
  return note;
}

std::string Transcript::judged_crash(std::chrono::steady_clock::time_point failed_at) const {
  std::lock_guard lock(mutex_);
  const ToolCall* last = nullptr;
  for (const auto& call : calls_) {
    std::lock_guard call_lock(call->mutex_);
    if (!call->ending_ || call->ended_ > failed_at) continue;
    // The end time of `last` is read without its lock, which holds because finish never changes an
    // ending once set.
    if (last == nullptr || call->ended_ > last->ended_) last = call.get();
  }
  if (last == nullptr) return {};
  // The loop's lock on this call was released at the end of its iteration; std::mutex must not be
  // locked twice by one thread.
  std::lock_guard call_lock(last->mutex_);
  if (last->killed_by_suite_ || last->crash_.empty()) return {};
  return "`" + last->brief_ + "` " + last->crash_;
}

std::optional<AwaitedCall> Transcript::awaited() const {
  std::lock_guard lock(mutex_);
  std::optional<AwaitedCall> longest;
  for (const auto& call : calls_) {
    std::lock_guard call_lock(call->mutex_);
    // The earliest start is the longest wait. The result is a copy, so the caller can use it after
    // the call has ended.
    if (call->awaited_ && (!longest || call->awaited_->since < longest->since)) longest = call->awaited_;
  }
  return longest;
}

}  // namespace kivtest
