#include "message_spool.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "message_name.h"
#include "perch_id.h"
#include "perch_lifecycle.h"

namespace kiv {

namespace {

constexpr std::string_view kSenderPrefix = "from:";
// A delivery number in its file: fixed width, as in message names.
constexpr std::size_t kNumberDigits = 20;

// The count of a perch that has none yet (or whose count was lost or
// spoiled) begins at the clock, and in any case after every message
// pending in its inbox, so that a message sent now sorts after those.
std::uint64_t first_delivery_number(const RoomDir& inbox) {
  std::uint64_t number = clock_message_number();
  for (const DirEntry& entry : inbox.list())
    if (const auto pending = message_number(entry.name)) number = std::max(number, *pending + 1);
  return number;
}

// The next delivery number, read under the count's lock: the larger of the
// last one handed out plus one and the clock, as a hybrid logical clock
// does. The count keeps the order when the clock steps back; the clock
// keeps it over names the count never saw (an earlier kiv, whose names
// began with the clock, still writing to this perch) and over a count that
// a crash rolled back. So the inbox is listed only for a count that is
// missing or spoiled.
std::uint64_t next_delivery_number(const HeldLock& turn, const RoomDir& inbox, const std::filesystem::path& path) {
  std::string text;
  try {
    text = turn.content();
  } catch (const RoomError& error) {
    throw RoomError("the delivery count " + path.string() + ": " + error.what());
  }
  std::uint64_t last = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), last);
  if (text.empty() || text.size() > kNumberDigits || error != std::errc() || end != text.data() + text.size())
    return first_delivery_number(inbox);
  if (last == std::numeric_limits<std::uint64_t>::max())
    throw RoomError("the delivery count " + path.string() + " is exhausted");
  return std::max(last + 1, clock_message_number());
}

std::string format_delivery_number(std::uint64_t number) {
  std::string text = std::to_string(number);
  return std::string(kNumberDigits - text.size(), '0') + text;
}

}  // namespace

std::string encode_spool_file(std::string_view sender, std::string_view body) {
  std::string content;
  content.reserve(kSenderPrefix.size() + sender.size() + 1 + body.size());
  content.append(kSenderPrefix).append(sender).append(1, '\n').append(body);
  return content;
}

std::optional<std::pair<std::string, std::string>> decode_spool_file(std::string_view content) {
  if (!content.starts_with(kSenderPrefix)) return std::nullopt;
  const auto end_of_line = content.find('\n');
  if (end_of_line == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(content.substr(kSenderPrefix.size(), end_of_line - kSenderPrefix.size())),
                   std::string(content.substr(end_of_line + 1))};
}

static_assert(kMaxSpoolFileBytes == kMaxMessageBytes + kSenderPrefix.size() + kMaxIdLength + 1);

std::string spool_message(const Perch& target, std::string_view sender, std::string_view body, bool deferred,
                          const ToolContext* context) {
  // Held while the message is written: kiv doctor --fix never removes a
  // perch that a delivery writes into, and a delivery never writes into
  // one that doctor has moved away.
  const int err_fd = context != nullptr ? context->err_fd : 2;
  const auto hold = hold_perch(target, kUseLockFile, err_fd);
  if (!hold) throw RoomError("the perch directory " + target.dir.string() + " has gone");
  const RoomDir& dir = hold->perch.opened;
  const auto incoming = dir.sub(kIncomingDir, true);
  const auto inbox = dir.sub(kInboxDir, true);
  std::string name;
  {
    const HeldLock turn = wait_for_delivery_turn(dir, target.id, err_fd);
    const std::uint64_t number = next_delivery_number(turn, *inbox, dir.path() / kSequenceFile);
    // Advanced, and flushed, before the message lands: a delivery that
    // fails after this leaves a gap in the count, never a number used
    // twice, and a message on disk never has a count behind it.
    turn.replace_content(format_delivery_number(number));
    name = new_message_name(number, deferred);
    inbox->write_atomically(name, encode_spool_file(sender, body), &*incoming);
  }
  // Only a delivered message lets the target reply.
  try {
    dir.sub(kSendersDir, true)->touch(sender);
  } catch (const std::exception& error) {
    if (context != nullptr)
      context->say("kiv: the message to " + target.id +
                   " was delivered, but its sender could not be noted for replies: " + error.what());
  }
  return name;
}

HeldLock wait_for_delivery_turn(const RoomDir& perch_dir, std::string_view id, int err_fd) {
  LockWait wait;
  wait.what = "another delivery to " + std::string(id) + " to finish";
  wait.err_fd = err_fd;
  return std::move(*perch_dir.wait_for_lock(kSequenceFile, wait));
}

std::string adopt_message(const RoomDir& perch_dir, std::string_view id, const RoomDir& from_inbox,
                          const std::string& name, int err_fd) {
  const auto inbox = perch_dir.sub(kInboxDir, true);
  const HeldLock turn = wait_for_delivery_turn(perch_dir, id, err_fd);
  const std::uint64_t number = next_delivery_number(turn, *inbox, perch_dir.path() / kSequenceFile);
  turn.replace_content(format_delivery_number(number));
  const std::string adopted = new_message_name(number, is_deferred_message_name(name));
  from_inbox.move_entry(name, *inbox, adopted);
  return adopted;
}

}  // namespace kiv
