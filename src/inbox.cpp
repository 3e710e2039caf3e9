/*
 * Reads a perch's inbox directory: scan sorts its entries into messages and problems, and read
 * turns one named file into a message. wakers and pending_message_count build on scan and differ
 * in how they pass on a failed listing: the first throws, the second returns nothing.
 */
#include "inbox.h"

#include "message_name.h"
#include "perch_id.h"
#include "perch_paths.h"

namespace kiv {

namespace {

// Stands in for the sender of a spool file that was not written by this
// tool, or that names no valid id.
constexpr std::string_view kUnknownSender = "unknown";

}  // namespace

std::optional<Inbox> Inbox::open(const RoomDir& perch_dir, bool create) {
  auto dir = perch_dir.sub(kInboxDir, create);
  if (!dir) return std::nullopt;
  return Inbox(std::move(*dir));
}

InboxScan Inbox::scan() const {
  InboxScan scan;
  try {
    for (const DirEntry& entry : dir_.list()) {
      // Dot entries are skipped silently, neither counted as messages nor reported as problems.
      if (entry.name.starts_with('.')) continue;
      const std::string path = (dir_.path() / entry.name).string();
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
    // Set only when the listing itself failed, which lets callers tell that from an odd entry that
    // merely adds a problem.
    scan.failure = error.what();
  }
  return scan;
}

std::vector<std::string> Inbox::wakers() const {
  InboxScan found = scan();
  // scan pushes the failure text last, so back() is the failure and not an earlier entry's
  // problem.
  if (found.failure) throw RoomError(found.problems.back());
  std::erase_if(found.messages, [](const std::string& name) { return is_deferred_message_name(name); });
  return std::move(found.messages);
}

PendingRead Inbox::read(const std::string& name) const {
  PendingRead result;
  const FileRead read = dir_.read(name, kMaxSpoolFileBytes);
  if (!read.text) {
    // A file that is missing without a read failure counts as gone, so callers can tell it from
    // one that could not be read.
    result.gone = read.kind == EntryKind::missing && !read.failed;
    result.failed = read.failed;
    result.problem = read.problem;
    return result;
  }
  // Starts with the raw text and the unknown sender, which stand if decoding fails. If it decodes
  // but names an invalid sender, only the body is replaced.
  SpooledMessage message{name, std::string(kUnknownSender), *read.text, is_deferred_message_name(name)};
  if (auto decoded = decode_spool_file(*read.text)) {
    if (!id_problem(decoded->first)) message.sender = std::move(decoded->first);
    message.body = std::move(decoded->second);
  }
  result.message = std::move(message);
  return result;
}

std::optional<std::size_t> pending_message_count(const RoomDir& perch_dir) {
  try {
    const auto inbox = Inbox::open(perch_dir);
    // No inbox directory means zero messages, whereas an inbox that cannot be read gives no count
    // at all.
    if (!inbox) return 0;
    const InboxScan scan = inbox->scan();
    if (scan.failure) return std::nullopt;
    return scan.messages.size();
  } catch (const RoomError&) {
    return std::nullopt;
  }
}

bool has_heard_from(const RoomDir& perch_dir, std::string_view sender) {
  try {
    const auto senders = perch_dir.sub(kSendersDir, false);
    return senders && senders->kind(sender) == EntryKind::regular;
  } catch (const RoomError&) {
    return false;
  }
}

}  // namespace kiv
