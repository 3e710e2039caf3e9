/*
 * Frames a spooled message as the text a poll prints, and reads such text back into messages.
 * Writer and parser build on the same four marker strings, so changing one changes both sides
 * together. The parser takes lines and prefixes off views into the caller's buffer and copies out
 * only the sender and body of each message.
 */
#include "poll_output.h"

#include <charconv>

namespace kiv {

namespace {
constexpr std::string_view kHeader = "__KIV_MESSAGE__ bytes=";
constexpr std::string_view kDeferred = " deferred=";
constexpr std::string_view kFrom = " from=";
constexpr std::string_view kReplyTo = "__REPLY_TO__:";

// Takes the text up to the next newline off `rest`; false when there is none.
bool take_line(std::string_view& rest, std::string_view& line) {
  const auto end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return true;
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string format_poll_message(const SpooledMessage& message) {
  std::string text;
  // The fixed text is 55 bytes and a 64-bit count has at most 20 digits, so 80 covers both.
  text.reserve(message.body.size() + 2 * message.sender.size() + 80);
  text.append(kHeader).append(std::to_string(message.body.size()));
  text.append(kDeferred).append(message.deferred ? "1" : "0");
  text.append(kFrom).append(message.sender).append(1, '\n');
  text.append(message.body).append(1, '\n');
  text.append(kReplyTo).append(message.sender).append(1, '\n');
  return text;
}

std::vector<PolledMessage> parse_poll_output(std::string_view output, std::size_t* consumed) {
  std::vector<PolledMessage> messages;
  std::string_view rest = output;
  for (;;) {
    // Set before each attempt, so on every way out it is the offset just past the last complete
    // message.
    if (consumed != nullptr) *consumed = output.size() - rest.size();
    std::string_view header;
    // Parsing moves this copy; `rest` advances only once the whole message has checked out, so a
    // half-read one stays unconsumed.
    std::string_view attempt = rest;
    if (!take_line(attempt, header) || !take_prefix(header, kHeader)) break;
    std::size_t bytes = 0;
    const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), bytes);
    if (error != std::errc()) break;
    header.remove_prefix(static_cast<std::size_t>(end - header.data()));
    if (!take_prefix(header, kDeferred) || header.empty()) break;
    PolledMessage message;
    message.deferred = header[0] == '1';
    header.remove_prefix(1);
    if (!take_prefix(header, kFrom)) break;
    message.sender = std::string(header);
    if (attempt.size() < bytes + 1 || attempt[bytes] != '\n') break;
    message.body = std::string(attempt.substr(0, bytes));
    attempt.remove_prefix(bytes + 1);
    std::string_view reply;
    // The reply line must repeat the header's sender, which catches a byte count that ended in the
    // wrong place.
    if (!take_line(attempt, reply) || reply != std::string(kReplyTo) + message.sender) break;
    messages.push_back(std::move(message));
    rest = attempt;
  }
  return messages;
}

}  // namespace kiv
