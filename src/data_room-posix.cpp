#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "data_room.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;
// Deeper than any layout kiv makes (kivery/<id>/nested/<id>/...) by far.
constexpr int kMaxRemovalDepth = 16;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error = errno) {
  throw RoomError(what + " " + path.string() + ": " + std::strerror(error));
}

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// Missing only when the name is not there: any other failure to look
// (EIO, EACCES, no memory) is an error, never taken for "missing".
EntryKind kind_at(int dir_fd, const std::string& name, const fs::path& dir_path) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return kind_of(info.st_mode);
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return EntryKind::missing;
  fail("cannot look at", dir_path / name);
}

// An error of the moment (resources, I/O) rather than one about the entry.
bool is_resource_error(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EIO ||
         error == EAGAIN || error == EINTR;
}

// A lock file that has another name somewhere may be a file outside the
// data directory linked in: kiv neither reads nor changes it.
void refuse_linked_elsewhere(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "cannot look at a lock file");
  if (info.st_nlink > 1)
    throw RoomError("the lock file has " + std::to_string(info.st_nlink) +
                    " links (it may be a file outside the data directory linked in); kiv does not use it "
                    "(see kiv doctor)");
}

std::vector<std::string> names_in(int dir_fd, const fs::path& path) {
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) fail("cannot list", path);
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    fail("cannot list", path);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) fail("cannot list", path, error);
  std::sort(names.begin(), names.end());
  return names;
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Refuses the opened directory `fd` when another user owns it or others
// can write it: either could rename kiv's entries away and put their own in
// their place. Group write is let be: a group of one's own is common.
void refuse_if_untrusted(int fd, const fs::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail("cannot look at", path);
  const uid_t me = ::geteuid();
  const std::string shown = "'" + path.string() + "'";
  if (info.st_uid != me)
    throw UntrustedDirectory("kiv does not use " + path.string() + ": it is owned by uid " +
                             std::to_string(info.st_uid) + ", not by you (uid " + std::to_string(me) +
                             "), mode " + octal_mode(info.st_mode) +
                             "; another user could change what is in it. If it is yours, make it so with: chown " +
                             std::to_string(me) + " " + shown + "; else set YRT_HOME to a directory of your own");
  if ((info.st_mode & S_IWOTH) != 0)
    throw UntrustedDirectory("kiv does not use " + path.string() + ": others can write it (mode " +
                             octal_mode(info.st_mode) + ", owner uid " + std::to_string(info.st_uid) +
                             "), so another user could change what is in it; make it safe with: chmod o-w " + shown);
}

// The missing directories above the data directory, each made owner-only
// through its own descriptor whatever the umask. They are outside the room:
// one that exists is left as it is, and one that cannot be made is named by
// the data directory's own mkdir.
void make_missing_parents(const fs::path& root) {
  fs::path prefix;
  for (const fs::path& part : root.parent_path()) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kDirMode) != 0) continue;
    UniqueFd made(::open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made) ::fchmod(made.get(), kDirMode);
  }
}

// renameat that refuses to replace an existing target: renameat2 with
// RENAME_NOREPLACE where the C library has it, else renameat after the
// caller's look (a target made in between is replaced only when it is an
// empty directory or a file).
int rename_no_replace(int from_fd, const char* from, int to_fd, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  return ::renameat(from_fd, from, to_fd, to);
}

void remove_tree_at(int dir_fd, const fs::path& dir_path, const std::string& name, int depth) {
  const fs::path path = dir_path / name;
  if (kind_at(dir_fd, name, dir_path) != EntryKind::directory) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) fail("cannot remove", path);
    return;
  }
  if (depth >= kMaxRemovalDepth) throw RoomError("not removing " + path.string() + ": nested too deep");
  UniqueFd child(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!child) {
    // Swapped for a link or a file since the look: remove that entry itself.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) fail("cannot remove", path);
      return;
    }
    if (errno == ENOENT) return;
    fail("cannot open", path);
  }
  for (const std::string& inner : names_in(child.get(), path)) remove_tree_at(child.get(), path, inner, depth + 1);
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail("cannot remove", path);
}

}  // namespace

std::string HeldLock::content() const {
  refuse_linked_elsewhere(fd_.get());
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot read a lock file");
    if (n == 0 || text.size() > 4096) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// Written over the old content first and cut to length after, so a crash
// in between leaves the new text's prefix, never an empty file; counters
// only grow, so the new text is never the shorter. Flushed before it
// returns: a counter is as durable as what is written after it under it.
void HeldLock::replace_content(std::string_view text) const {
  refuse_linked_elsewhere(fd_.get());
  if (::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ::ftruncate(fd_.get(), static_cast<off_t>(text.size())) != 0 || ::fsync(fd_.get()) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write a lock file");
}

std::optional<RoomDir> RoomDir::open_root(const fs::path& spelled, bool create) {
  // "<dir>/.yrt/" names <dir>/.yrt: made and made private like any other.
  fs::path root = spelled;
  while (root.has_relative_path() && root.filename().empty()) root = root.parent_path();
  if (create) make_missing_parents(root);
  const bool made = create && ::mkdir(root.c_str(), kDirMode) == 0;
  if (create && !made && errno != EEXIST) fail("cannot create the data directory", root);
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw kind_refusal(root, EntryKind::symlink, "the data directory");
    fail("cannot open the data directory", root);
  }
  // Through the descriptor: a link swapped in after mkdir was refused
  // above, and its target keeps its mode.
  if (made && ::fchmod(fd.get(), kDirMode) != 0) fail("cannot make private", root);
  refuse_if_untrusted(fd.get(), root);
  return RoomDir(std::move(fd), spelled);
}

std::optional<RoomDir> RoomDir::sub(std::string_view name_view, bool create) const {
  const std::string name(name_view);
  const fs::path path = name == "." ? path_ : path_ / name;
  if (create && ::mkdirat(fd_.get(), name.c_str(), kDirMode) == 0) {
    UniqueFd made(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) fail("cannot open", path);
    ::fchmod(made.get(), kDirMode);
    refuse_if_untrusted(made.get(), path);
    return RoomDir(std::move(made), path);
  }
  if (create && errno != EEXIST) fail("cannot create", path);
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) {
    if (name != ".") refuse_if_untrusted(fd.get(), path);
    return RoomDir(std::move(fd), path);
  }
  if (errno == ENOENT) return std::nullopt;
  if (errno == ELOOP || errno == ENOTDIR) throw kind_refusal(path, kind(name), "a directory");
  fail("cannot open", path);
}

std::optional<RoomDir> RoomDir::descend(const fs::path& relative, bool create) const {
  std::optional<RoomDir> dir = sub(".", false);
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") throw RoomError("refusing to leave the data directory through " + relative.string());
    dir = dir->sub(part.string(), create);
    if (!dir) return std::nullopt;
  }
  return dir;
}

EntryKind RoomDir::kind(std::string_view name) const { return kind_at(fd_.get(), std::string(name), path_); }

std::vector<DirEntry> RoomDir::list() const {
  std::vector<DirEntry> entries;
  for (std::string& name : names_in(fd_.get(), path_)) {
    const EntryKind entry_kind = kind_at(fd_.get(), name, path_);
    if (entry_kind != EntryKind::missing) entries.push_back({std::move(name), entry_kind});
  }
  return entries;
}

std::optional<std::int64_t> RoomDir::age_seconds(std::string_view name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(info.st_mtime);
}

FileRead RoomDir::read(std::string_view name_view, std::size_t cap) const {
  const std::string name(name_view);
  FileRead result;
  // Look before opening: opening a FIFO or a device may block or act.
  // `looking`: the failure was to look at the entry, not to read it.
  const auto cannot_read = [&result](int error, bool looking = false) {
    result.failed = looking || is_resource_error(error);
    result.problem = std::string("cannot be read: ") + std::strerror(error);
    return result;
  };
  struct stat info {};
  if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return cannot_read(errno, true);
    result.problem = not_readable_as_file(EntryKind::missing);
    return result;
  }
  result.kind = kind_of(info.st_mode);
  result.problem = not_readable_as_file(result.kind);
  if (!result.problem.empty()) return result;
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    if (errno == ENOENT) result.kind = EntryKind::missing;
    return cannot_read(errno);
  }
  result.kind = kind_of(info.st_mode);
  result.problem = not_readable_as_file(result.kind);
  if (!result.problem.empty()) return result;
  if (static_cast<std::uint64_t>(info.st_size) > cap) {
    result.problem = larger_than(cap);
    return result;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > cap) {
      result.problem = larger_than(cap);
      return result;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  result.text = std::move(text);
  return result;
}

void RoomDir::write_atomically(std::string_view name_view, std::string_view bytes, const RoomDir* staging) const {
  const std::string name(name_view);
  const RoomDir& stage = staging != nullptr ? *staging : *this;
  const std::string temporary = unique_temporary_name(name);
  UniqueFd fd(::openat(stage.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kFileMode));
  if (!fd) fail("cannot create", stage.path() / temporary);
  const auto discard_and_fail = [&](const std::string& what, const fs::path& path) {
    const int saved = errno;
    ::unlinkat(stage.fd(), temporary.c_str(), 0);
    fail(what, path, saved);
  };
  if (::fchmod(fd.get(), kFileMode) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0)
    discard_and_fail("cannot write", stage.path() / temporary);
  ::close(fd.release());
  if (::renameat(stage.fd(), temporary.c_str(), fd_.get(), name.c_str()) != 0)
    discard_and_fail("cannot rename into place", path_ / name);
  // Makes the rename survive a crash. Best effort: some file systems refuse
  // fsync on directories, and the rename itself has already happened.
  ::fsync(fd_.get());
}

void RoomDir::touch(std::string_view name_view) const {
  const std::string name(name_view);
  const EntryKind existing = kind(name);
  if (existing == EntryKind::regular) return;
  if (existing != EntryKind::missing) throw kind_refusal(path_ / name, existing, "a regular file");
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (!fd) fail("cannot create", path_ / name);
  ::fchmod(fd.get(), kFileMode);
}

bool RoomDir::remove_entry(std::string_view name) const {
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  fail("cannot remove", path_ / name);
}

void RoomDir::remove_tree(std::string_view name) const { remove_tree_at(fd_.get(), path_, std::string(name), 0); }

namespace {

// The lock file `name` in `dir_fd`, opened without following a link and
// checked to be a regular file; created when `create`, else nothing when
// it is missing.
UniqueFd open_lock_file(int dir_fd, const fs::path& dir_path, const std::string& name, bool create) {
  const fs::path path = dir_path / name;
  const EntryKind existing = kind_at(dir_fd, name, dir_path);
  if (existing == EntryKind::missing && !create) return UniqueFd();
  if (existing != EntryKind::missing && existing != EntryKind::regular)
    throw kind_refusal(path, existing, "a lock file");
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd fd(::openat(dir_fd, name.c_str(), flags, kFileMode));
  if (!fd && errno == ENOENT && !create) return UniqueFd();
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) fail("cannot open", path);
  if (!S_ISREG(info.st_mode)) throw kind_refusal(path, kind_of(info.st_mode), "a lock file");
  if (existing == EntryKind::missing) ::fchmod(fd.get(), kFileMode);
  return fd;
}

// flock without waiting: true when taken, false when another holds it.
bool try_flock(int fd, int operation, const fs::path& path) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) fail("cannot lock", path);
  }
}

}  // namespace

UniqueFd RoomDir::open_lock(std::string_view name) const {
  return open_lock_file(fd_.get(), path_, std::string(name), true);
}

bool RoomDir::try_lock_once(const UniqueFd& file, bool shared, std::string_view name) const {
  return try_flock(file.get(), shared ? LOCK_SH : LOCK_EX, path_ / name);
}

fs::path RoomDir::child_path(std::string_view name) const { return path_ / name; }

bool RoomDir::lock_is_held(std::string_view name_view) const {
  const std::string name(name_view);
  const UniqueFd fd = open_lock_file(fd_.get(), path_, name, false);
  return fd && !try_flock(fd.get(), LOCK_EX, path_ / name);  // closing the descriptor releases it
}

void RoomDir::move_entry(std::string_view name_view, const RoomDir& to, std::string_view to_name_view) const {
  const std::string name(name_view);
  const std::string to_name(to_name_view);
  // renameat would replace an empty directory or a file standing at the
  // target: look first, then rename without replacing where the system can.
  if (to.kind(to_name) != EntryKind::missing) fail("cannot move " + (path_ / name).string() + " to", to.path() / to_name, EEXIST);
  if (rename_no_replace(fd_.get(), name.c_str(), to.fd(), to_name.c_str()) != 0)
    fail("cannot move " + (path_ / name).string() + " to", to.path() / to_name);
  ::fsync(to.fd());
  ::fsync(fd_.get());
}

bool RoomDir::same_directory(const RoomDir& other) const {
  struct stat mine {}, theirs {};
  return ::fstat(fd_.get(), &mine) == 0 && ::fstat(other.fd(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

std::optional<std::uint64_t> RoomDir::file_size(std::string_view name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<std::uint64_t> RoomDir::link_count(std::string_view name) const {
  struct stat info {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(info.st_nlink);
}

}  // namespace kiv
