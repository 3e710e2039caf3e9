#include "message_spool.h"

#include "message_name.h"
#include "perch_id.h"
#include "perch_lifecycle.h"

namespace kiv {

namespace {

constexpr std::string_view kSenderPrefix = "from:";
// Stands in for the sender of a spool file that was not written by this
// tool, or that names no valid id.
constexpr std::string_view kUnknownSender = "unknown";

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

std::string spool_message(const PerchPaths& target, std::string_view sender, std::string_view body, bool deferred) {
  // Held while the message is written: kiv doctor --fix never removes a
  // perch that a delivery writes into, and a delivery never writes into
  // one that doctor has moved away.
  const auto hold = hold_perch(target, kUseLockFile);
  if (!hold) throw RoomError("the perch directory " + target.dir.string() + " has gone");
  const RoomDir& dir = hold->perch.opened;
  const auto incoming = dir.sub(kIncomingDir, true);
  const auto inbox = dir.sub(kInboxDir, true);
  std::string name = new_message_name(deferred);
  inbox->write_atomically(name, encode_spool_file(sender, body), &*incoming);
  // Only a delivered message lets the target reply.
  try {
    dir.sub(kSendersDir, true)->touch(sender);
  } catch (const std::exception& error) {
    throw RoomError("the message was delivered, but its sender could not be noted for replies: " +
                    std::string(error.what()));
  }
  return name;
}

InboxScan scan_inbox(const PerchPaths& perch) {
  try {
    const auto dir = open_perch_dir(perch);
    const auto inbox = dir ? dir->sub(kInboxDir, false) : std::nullopt;
    if (inbox) return scan_inbox(*inbox);
    return {};
  } catch (const std::exception& error) {
    return {{}, {error.what()}, false};
  }
}

InboxScan scan_inbox(const RoomDir& inbox) {
  InboxScan scan;
  try {
    for (const DirEntry& entry : inbox.list()) {
      if (entry.name.starts_with('.')) continue;
      const std::string path = (inbox.path() / entry.name).string();
      if (!is_message_name(entry.name)) {
        scan.problems.push_back(path + ": not a message name");
      } else if (entry.kind != EntryKind::regular) {
        scan.problems.push_back(path + ": " + std::string(describe(entry.kind)) + ", not a message file");
      } else {
        scan.messages.push_back(entry.name);
      }
    }
  } catch (const std::exception& error) {
    scan.problems.push_back(error.what());
    scan.complete = false;
  }
  return scan;
}

std::vector<std::string> pending_message_names(const PerchPaths& perch) { return scan_inbox(perch).messages; }

PendingRead read_pending_message(const RoomDir& inbox, const std::string& name) {
  PendingRead result;
  const FileRead read = inbox.read(name, kMaxSpoolFileBytes);
  if (!read.text) {
    result.gone = read.kind == EntryKind::missing;
    result.problem = read.problem;
    return result;
  }
  SpooledMessage message{name, std::string(kUnknownSender), *read.text, is_deferred_message_name(name)};
  if (auto decoded = decode_spool_file(*read.text)) {
    if (!id_problem(decoded->first)) message.sender = std::move(decoded->first);
    message.body = std::move(decoded->second);
  }
  result.message = std::move(message);
  return result;
}

bool has_heard_from(const PerchPaths& perch, std::string_view sender) {
  try {
    const auto dir = open_perch_dir(perch);
    const auto senders = dir ? dir->sub(kSendersDir, false) : std::nullopt;
    return senders && senders->kind(sender) == EntryKind::regular;
  } catch (const RoomError&) {
    return false;
  }
}

}  // namespace kiv
