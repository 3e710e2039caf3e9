#include "inbox.h"

#include "message_name.h"
#include "perch_paths.h"

namespace kiv {

std::optional<Inbox> Inbox::open(const RoomDir& perch_dir, bool create) {
  auto dir = perch_dir.sub(kInboxDir, create);
  if (!dir) return std::nullopt;
  return Inbox(std::move(*dir));
}

std::vector<std::string> Inbox::wakers() const {
  InboxScan found = scan();
  if (found.failure) throw RoomError(found.problems.back());
  std::erase_if(found.messages, [](const std::string& name) { return is_deferred_message_name(name); });
  return std::move(found.messages);
}

}  // namespace kiv
