#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: winternl.h needs its types.
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <system_error>

#include "data_room.h"
#include "temporary_name.h"
#include "win32_text.h"

// Entries are opened relative to their directory's handle (NtCreateFile
// with a root directory, the openat of Windows), so that an ancestor swapped
// for a junction after it was opened leads nowhere, and with
// FILE_OPEN_REPARSE_POINT so that a symbolic link or junction is opened
// itself, never followed; its attributes are checked on the handle before it
// is used or descended into. Renames and removals still name full paths. Owner-only
// modes have no counterpart: what kiv creates inherits the ACL of the user's
// profile, which is private to the user by default.
namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr int kMaxRemovalDepth = 16;
// A reader of another program may hold a file without sharing its deletion
// for a moment; a replacement or removal is retried this often.
constexpr int kSharingRetries = 50;

[[noreturn]] void fail(const std::string& what, const fs::path& path, DWORD error = ::GetLastError()) {
  throw RoomError(what + " " + path.string() + ": " + win32_error_text(error));
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool is_sharing(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

EntryKind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

// `name` (UTF-8) below `dir`.
fs::path child(const fs::path& dir, std::string_view name) { return dir / fs::path(wide_from_utf8(name)); }

EntryKind kind_at(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? EntryKind::missing : kind_of(attributes);
}

// Closes a handle unless it was handed to a UniqueFd.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (*this) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  EntryKind kind() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info)) return EntryKind::missing;
    if (::GetFileType(handle_) != FILE_TYPE_DISK) return EntryKind::other;
    return kind_of(info.dwFileAttributes);
  }
  UniqueFd release_as_fd(int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle_), flags);
    if (fd >= 0) handle_ = INVALID_HANDLE_VALUE;
    return UniqueFd(fd);
  }

 private:
  HANDLE handle_;
};

Handle open_no_follow(const fs::path& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return Handle(::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | kNoFollow | flags, nullptr));
}

HANDLE handle_of(const UniqueFd& fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get())); }

// Opens the entry `name` of the directory `dir` itself, never following a
// reparse point. `disposition` and `options` are NtCreateFile's (FILE_OPEN,
// FILE_CREATE, FILE_OPEN_IF; FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE).
// On failure the handle is empty and GetLastError says why.
Handle open_at(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG disposition, ULONG options) {
  std::wstring wide = wide_from_utf8(name);
  // One component only: a separator would reach past the directory.
  if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos || wide == L"." || wide == L"..") {
    ::SetLastError(ERROR_INVALID_NAME);
    return Handle(INVALID_HANDLE_VALUE);
  }
  UNICODE_STRING object_name{};
  object_name.Buffer = wide.data();
  object_name.Length = object_name.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const NTSTATUS result =
      ::NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
                     disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    ::SetLastError(::RtlNtStatusToDosError(result));
    return Handle(INVALID_HANDLE_VALUE);
  }
  return Handle(opened);
}

std::vector<DirEntry> entries_in(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
    fail("cannot list", path);
  }
  std::vector<DirEntry> entries;
  do {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") entries.push_back({utf8_from_wide(name), kind_of(found.dwFileAttributes)});
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) fail("cannot list", path, error);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Retries an operation that another program's open handle refuses for a moment.
template <typename Operation>
bool with_sharing_retries(Operation operation) {
  for (int attempt = 0;; ++attempt) {
    if (operation()) return true;
    if (!is_sharing(::GetLastError()) || attempt == kSharingRetries) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Removes a non-directory, or a link or junction itself.
bool remove_one(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_missing(::GetLastError())) return false;
    fail("cannot remove", path);
  }
  const bool directory_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A read-only file cannot be deleted on Windows; kiv's own never are.
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const bool removed = with_sharing_retries([&] {
    return directory_link ? ::RemoveDirectoryW(path.c_str()) != 0 : ::DeleteFileW(path.c_str()) != 0;
  });
  if (removed) return true;
  if (is_missing(::GetLastError())) return false;
  fail("cannot remove", path);
}

void remove_tree_at(const fs::path& path, int depth) {
  const EntryKind kind = kind_at(path);
  if (kind == EntryKind::missing) return;
  if (kind != EntryKind::directory) {
    remove_one(path);
    return;
  }
  if (depth >= kMaxRemovalDepth) throw RoomError("not removing " + path.string() + ": nested too deep");
  for (const DirEntry& entry : entries_in(path)) remove_tree_at(child(path, entry.name), depth + 1);
  if (!with_sharing_retries([&] { return ::RemoveDirectoryW(path.c_str()) != 0; }) && !is_missing(::GetLastError()))
    fail("cannot remove", path);
}

// The directory `dir` opened at `path` as a descriptor; nothing when it is
// missing. Looked at by path as well: wine shows a Unix symbolic link as a
// reparse point only there, never on a handle opened on it.
std::optional<UniqueFd> directory_fd(Handle dir, const fs::path& path, std::string_view wanted) {
  if (!dir) {
    if (is_missing(::GetLastError())) return std::nullopt;
    fail("cannot open", path);
  }
  EntryKind kind = dir.kind();
  if (kind == EntryKind::directory) kind = kind_at(path);
  if (kind != EntryKind::directory) throw kind_refusal(path, kind, wanted);
  return dir.release_as_fd(_O_RDONLY);
}

constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The lock is taken on a byte far beyond any content, so that the content
// itself stays readable by others: Windows locks are mandatory.
OVERLAPPED lock_range() {
  OVERLAPPED range{};
  range.OffsetHigh = 0x7FFFFFFF;
  return range;
}

}  // namespace

std::string HeldLock::content() const {
  const HANDLE handle = handle_of(fd_);
  std::string text;
  char buffer[4096];
  OVERLAPPED at{};
  DWORD n = 0;
  if (!::ReadFile(handle, buffer, sizeof buffer, &n, &at) && ::GetLastError() != ERROR_HANDLE_EOF)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot read a lock file");
  text.append(buffer, n);
  return text;
}

void HeldLock::replace_content(std::string_view text) const {
  const HANDLE handle = handle_of(fd_);
  OVERLAPPED at{};
  DWORD written = 0;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle) ||
      !::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, &at) || written != text.size())
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot write a lock file");
}

std::optional<RoomDir> RoomDir::open_root(const fs::path& root, bool create) {
  if (create) {
    if (root.has_parent_path()) {
      std::error_code ignored;
      fs::create_directories(root.parent_path(), ignored);  // outside the room: the user's own
    }
    if (!::CreateDirectoryW(root.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      fail("cannot create the data directory", root);
  }
  auto fd = directory_fd(open_no_follow(root, kDirectoryAccess, OPEN_EXISTING), root, "the data directory");
  if (!fd) return std::nullopt;
  return RoomDir(std::move(*fd), root);
}

std::optional<RoomDir> RoomDir::sub(std::string_view name, bool create) const {
  if (name == ".") {
    auto fd = directory_fd(open_no_follow(path_, kDirectoryAccess, OPEN_EXISTING), path_, "a directory");
    if (!fd) return std::nullopt;
    return RoomDir(std::move(*fd), path_);
  }
  const fs::path path = child(path_, name);
  const HANDLE here = handle_of(fd_);
  if (create) {
    const Handle made = open_at(here, name, kDirectoryAccess, FILE_CREATE, FILE_DIRECTORY_FILE);
    if (!made && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
      fail("cannot create", path);
  }
  auto fd = directory_fd(open_at(here, name, kDirectoryAccess, FILE_OPEN, 0), path, "a directory");
  if (!fd) return std::nullopt;
  return RoomDir(std::move(*fd), path);
}

std::optional<RoomDir> RoomDir::descend(const fs::path& relative, bool create) const {
  std::optional<RoomDir> dir = sub(".", false);
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") throw RoomError("refusing to leave the data directory through " + relative.string());
    dir = dir->sub(utf8_from_wide(part.native()), create);
    if (!dir) return std::nullopt;
  }
  return dir;
}

EntryKind RoomDir::kind(std::string_view name) const { return kind_at(child(path_, name)); }

std::vector<DirEntry> RoomDir::list() const { return entries_in(path_); }

std::optional<std::int64_t> RoomDir::age_seconds(std::string_view name) const {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(child(path_, name).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](FILETIME time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  return (ticks(now) - ticks(data.ftLastWriteTime)) / 10'000'000;  // 100 ns ticks
}

FileRead RoomDir::read(std::string_view name, std::size_t cap) const {
  const fs::path path = child(path_, name);
  FileRead result;
  result.kind = kind_at(path);
  result.problem = not_readable_as_file(result.kind);
  if (!result.problem.empty()) return result;
  const Handle file = open_at(handle_of(fd_), name, GENERIC_READ, FILE_OPEN, 0);
  if (!file) {
    const DWORD error = ::GetLastError();
    if (is_missing(error)) result.kind = EntryKind::missing;
    result.problem = "cannot be read: " + win32_error_text(error);
    return result;
  }
  // Checked again on the handle: the entry may have been swapped since the look.
  result.kind = file.kind();
  result.problem = not_readable_as_file(result.kind);
  if (!result.problem.empty()) return result;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) > cap) {
    result.problem = "it is larger than " + std::to_string(cap) + " bytes";
    return result;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      result.problem = "cannot be read: " + win32_error_text(::GetLastError());
      return result;
    }
    if (n == 0) break;
    if (text.size() + n > cap) {
      result.problem = "it is larger than " + std::to_string(cap) + " bytes";
      return result;
    }
    text.append(buffer, n);
  }
  result.text = std::move(text);
  return result;
}

void RoomDir::write_atomically(std::string_view name, std::string_view bytes, const RoomDir* staging) const {
  const RoomDir& stage = staging != nullptr ? *staging : *this;
  const std::string temporary_name = unique_temporary_name(name);
  const fs::path temporary = child(stage.path(), temporary_name);
  const fs::path target = child(path_, name);
  {
    const Handle file = open_at(handle_of(stage.fd_), temporary_name, GENERIC_WRITE, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE);
    if (!file) fail("cannot create", temporary);
    std::string_view rest = bytes;
    bool written = true;
    while (written && !rest.empty()) {
      DWORD n = 0;
      written = ::WriteFile(file.get(), rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20)),
                            &n, nullptr) != 0;
      rest.remove_prefix(n);
    }
    if (!written || !::FlushFileBuffers(file.get())) {
      const DWORD error = ::GetLastError();
      ::DeleteFileW(temporary.c_str());
      fail("cannot write", temporary, error);
    }
  }
  // A link in the way is replaced itself, never its target, as rename does on POSIX.
  if (!with_sharing_retries([&] {
        const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
        return ::MoveFileExW(temporary.c_str(), target.c_str(), flags) != 0;
      })) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    fail("cannot rename into place", target, error);
  }
}

void RoomDir::touch(std::string_view name) const {
  const fs::path path = child(path_, name);
  const EntryKind existing = kind_at(path);
  if (existing == EntryKind::regular) return;
  if (existing != EntryKind::missing) throw kind_refusal(path, existing, "a regular file");
  const Handle file = open_at(handle_of(fd_), name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (!file && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
    fail("cannot create", path);
}

bool RoomDir::remove_entry(std::string_view name) const {
  return remove_one(child(path_, name));
}

void RoomDir::remove_tree(std::string_view name) const { remove_tree_at(child(path_, name), 0); }

std::optional<HeldLock> RoomDir::take_lock(std::string_view name, bool wait) const {
  const fs::path path = child(path_, name);
  const EntryKind existing = kind_at(path);
  if (existing != EntryKind::missing && existing != EntryKind::regular)
    throw kind_refusal(path, existing, "a lock file");
  Handle file = open_at(handle_of(fd_), name, GENERIC_READ | GENERIC_WRITE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE);
  if (!file) fail("cannot open", path);
  const EntryKind kind = file.kind();
  if (kind != EntryKind::regular) throw kind_refusal(path, kind, "a lock file");
  OVERLAPPED range = lock_range();
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &range)) {
    if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return std::nullopt;
    fail("cannot lock", path);
  }
  return HeldLock(file.release_as_fd(_O_RDWR | _O_BINARY));
}

}  // namespace kiv
