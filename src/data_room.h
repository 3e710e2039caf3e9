// The data directory as one room: everything below it is reached from a
// directory descriptor, one name at a time, and a symbolic link is never
// followed. A link, FIFO or device where kiv expects its own file or
// directory is refused with a RoomError that names the path, so a planted
// link can neither lead a command out of the data directory nor block it.
//
// On POSIX everything the room creates is owner-only (directories 0700,
// files 0600) whatever the umask; Windows has no such modes, and what the
// room creates there inherits the access control list of the user's profile.
// The implementation is per platform: data_room-posix.cpp (descriptors,
// openat and friends) and data_room-win32.cpp (handles opened relative to
// their directory's handle); data_room.cpp holds what both share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fd_io.h"

namespace kiv {

// Something inside the data directory that kiv will not use as it stands.
struct RoomError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A directory of the data directory that another user controls: owned by
// someone else, or writable by others. Whoever can write a directory can
// swap what is in it, and forge messages, so kiv uses none of it (as
// OpenSSH's StrictModes); the text names the path, its owner and mode and
// the command that makes it safe. Never thrown on Windows, whose access
// control lists the profile's defaults keep private.
struct UntrustedDirectory : RoomError {
  using RoomError::RoomError;
};

enum class EntryKind { missing, regular, directory, symlink, other };

// "a symbolic link", "a directory", ... for messages.
std::string_view describe(EntryKind kind);

// An entry of the wrong kind (a link, FIFO, file) where kiv expects its own.
struct MisplacedEntry : RoomError {
  using RoomError::RoomError;
};

// The refusal of an entry of `kind` where kiv expects `wanted` ("a
// directory", "a lock file", ...).
MisplacedEntry kind_refusal(const std::filesystem::path& path, EntryKind kind, std::string_view wanted);

// Why an entry of `kind` is not read as a file; empty for a regular file.
std::string not_readable_as_file(EntryKind kind);

// Why a file is not read whole: it holds more than `cap` bytes.
std::string larger_than(std::size_t cap);

struct DirEntry {
  std::string name;
  EntryKind kind;  // the entry itself, never what a link points to
};

// The outcome of a bounded read: the text, or why there is none.
struct FileRead {
  std::optional<std::string> text;
  EntryKind kind = EntryKind::missing;
  std::string problem;  // empty when `text` is set
  // The read failed for want of a resource or by an I/O error (too many
  // open files, no memory, EIO), not because of what the entry is: an
  // error of the moment, never a verdict on the file.
  bool failed = false;
};

// A lock on a lock file inside the room (exclusive unless taken shared,
// LockWait::shared), held while it lives. Locks end with the process that holds
// them, whatever ends it, and they are seen from every pid namespace that
// shares the file system.
class HeldLock {
 public:
  explicit HeldLock(UniqueFd fd) : fd_(std::move(fd)) {}
  // The lock file's content (a counter, say), and its replacement. A lock
  // file with more than one link is refused by both: it may be a file
  // outside the data directory linked in, which kiv must not change.
  std::string content() const;
  void replace_content(std::string_view text) const;

 private:
  UniqueFd fd_;
};

// Every wait for a lock is bounded by this, whatever the lock: a holder
// that is suspended (stopped, frozen by a sandbox, held in a debugger)
// keeps its lock, and nobody waits on it for ever.
inline constexpr std::chrono::milliseconds kLockWaitBound{10000};

// What a wait for a lock says and how it ends early.
struct LockWait {
  bool shared = false;
  // The line said once on `err_fd` when the lock is still not free after
  // a second (ordinary turns of a few milliseconds say nothing):
  // "<who>: waiting for <what> (it holds <lock file>[: process N]); ...".
  std::string who = "kiv";
  std::string what;
  int err_fd = 2;
  // Asked between tries: false gives the wait up with nothing (a poller
  // whose perch was stopped). It may throw. Unset: wait to the bound.
  std::function<bool()> still_wanted;
};

class RoomDir {
 public:
  // The data directory itself, created 0700 (with its missing ancestors,
  // 0700 too) when `create`, however the path is spelled (a trailing
  // slash). Nothing when it is missing and not to be created. The data
  // directory may not itself be a symbolic link, and it and every
  // directory opened below it must be the caller's and not writable by
  // others (UntrustedDirectory).
  static std::optional<RoomDir> open_root(const std::filesystem::path& root, bool create);

  // The subdirectory `name`, created when missing and `create`. Nothing
  // when missing and not to be created; RoomError when the entry is a link
  // or anything but a directory.
  std::optional<RoomDir> sub(std::string_view name, bool create) const;
  // The same for each component of a relative path in turn.
  std::optional<RoomDir> descend(const std::filesystem::path& relative, bool create) const;

  EntryKind kind(std::string_view name) const;
  // Every entry except "." and "..", sorted by name, with its real kind.
  std::vector<DirEntry> list() const;
  // Seconds since `name` was last modified; nothing when it is missing.
  std::optional<std::int64_t> age_seconds(std::string_view name) const;

  // The content of the regular file `name`, read without blocking: a
  // link, FIFO, directory or a file larger than `cap` bytes is a problem,
  // never read.
  FileRead read(std::string_view name, std::size_t cap) const;

  // Writes `bytes` to a fresh temporary in `staging` (this directory when
  // null), flushes it and renames it to `name`, so readers see the file
  // whole or not at all. Leaves no temporary behind on failure.
  void write_atomically(std::string_view name, std::string_view bytes, const RoomDir* staging = nullptr) const;
  // Creates the empty regular file `name` unless it exists.
  void touch(std::string_view name) const;
  // Removes the non-directory entry `name` (a link itself, never its
  // target); false when it was not there.
  bool remove_entry(std::string_view name) const;
  // Removes the entry `name` and, for a directory, everything below it,
  // descending only into real directories and never deeper than a bound.
  void remove_tree(std::string_view name) const;
  // The one way kiv waits for a lock: takes the lock on the regular file
  // `name` (created when missing; shared when `wait.shared`, which many
  // processes hold at once). While another process holds it, looks again
  // every few milliseconds, says once (after a second) what it waits for
  // and who holds it, where the system tells, and after kLockWaitBound
  // throws RoomError naming the lock file. Nothing when
  // `wait.still_wanted` says no.
  std::optional<HeldLock> wait_for_lock(std::string_view name, const LockWait& wait) const;
  // An exclusive lock on the regular file `name` (created when missing), or
  // nothing when another process holds a lock on it; never waits.
  std::optional<HeldLock> try_lock(std::string_view name) const;
  // Whether another process holds a lock on the regular file `name`; a
  // missing file is held by no one. Never creates the file, never waits.
  bool lock_is_held(std::string_view name) const;

  // Moves the entry `name` to `to_name` in `to` (a directory of the same
  // room) in one rename, never replacing an entry that is there; throws
  // RoomError when it cannot.
  void move_entry(std::string_view name, const RoomDir& to, std::string_view to_name) const;
  // Whether `other` is this very directory (not one at the same path).
  bool same_directory(const RoomDir& other) const;
  // The size of the regular file `name`; nothing when it is missing or not
  // a regular file.
  std::optional<std::uint64_t> file_size(std::string_view name) const;
  // How many names the regular file `name` has (more than one: a copy made
  // with hard links, or a file from elsewhere linked in); nothing when it is
  // missing or not a regular file.
  std::optional<std::uint64_t> link_count(std::string_view name) const;

  // For messages and for watching; never opened by name.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  RoomDir(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // Per platform: the lock file `name` opened (created when missing) and
  // checked to be a regular file, and one try at
  // locking it without waiting (false: another process holds it).
  UniqueFd open_lock(std::string_view name) const;
  bool try_lock_once(const UniqueFd& file, bool shared, std::string_view name) const;
  std::filesystem::path child_path(std::string_view name) const;
  UniqueFd fd_;
  std::filesystem::path path_;
};

// Names of the temporaries that files are written to before they are
// renamed into place.

// A name no other process or thread is using at the same moment:
// ".<stem>.<pid>.<sequence>.tmp".
std::string unique_temporary_name(std::string_view stem);

// Whether `name` has that form (a writer may have died and left it).
bool is_temporary_name(std::string_view name);

}  // namespace kiv
