#include "data_room.h"

#include <string>

namespace kiv {

std::string_view describe(EntryKind kind) {
  switch (kind) {
    case EntryKind::missing: return "missing";
    case EntryKind::regular: return "a regular file";
    case EntryKind::directory: return "a directory";
    case EntryKind::symlink: return "a symbolic link";
    case EntryKind::other: return "a special file (FIFO, socket or device)";
  }
  return "unknown";
}

RoomError kind_refusal(const std::filesystem::path& path, EntryKind kind, std::string_view wanted) {
  return RoomError(path.string() + " is " + std::string(describe(kind)) + " where kiv expects " +
                   std::string(wanted) + "; kiv does not follow or use it (see kiv doctor)");
}

std::string not_readable_as_file(EntryKind kind) {
  if (kind == EntryKind::regular) return {};
  if (kind == EntryKind::missing) return "it does not exist";
  return "it is " + std::string(describe(kind)) + ", not a regular file";
}

std::string larger_than(std::size_t cap) { return "it is larger than " + std::to_string(cap) + " bytes"; }

HeldLock RoomDir::lock(std::string_view name) const { return std::move(*take_lock(name, true)); }

std::optional<HeldLock> RoomDir::try_lock(std::string_view name) const { return take_lock(name, false); }

}  // namespace kiv
