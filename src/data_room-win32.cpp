#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: winternl.h needs its types.
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "data_room.h"
#include "text-win32.h"

// Entries are opened relative to their directory's handle (NtCreateFile
// with a root directory, the openat of Windows), so that an ancestor swapped
// for a junction after it was opened leads nowhere, and with
// FILE_OPEN_REPARSE_POINT so that a symbolic link or junction is opened
// itself, never followed; its attributes are checked on the handle before it
// is used or descended into. Listing reads the opened directory's handle,
// kinds, ages and sizes come from the entry opened that way, a replacement
// renames the temporary's handle into a directory named by its handle (a
// move renames the entry's own handle the same way, never replacing), and
// removal goes through the opened entry (delete-on-close, or the disposition
// of a junction or an emptied directory): no full path is resolved again
// once the data directory is open, except that a directory is also looked at
// by its path, a look that can only refuse (wine shows a Unix symbolic link
// as a reparse point only there). Owner-only modes have no counterpart:
// what kiv creates inherits the ACL of the user's profile, which is private
// to the user by default.
namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
constexpr int kMaxRemovalDepth = 16;
// A reader of another program may hold a file without sharing its deletion
// for a moment (where renames have no POSIX semantics, any reader of the
// target holds it against a replacement); a replacement or removal is
// retried for this long, looking again often so that the moment between
// two reads is found.
constexpr auto kSharingRetryFor = std::chrono::milliseconds(500);
constexpr auto kSharingRetryEvery = std::chrono::milliseconds(1);

// The NTSTATUS values and information classes used here that user-mode
// headers lack (ntstatus.h cannot be included beside windows.h).
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002L);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBL);
// ERROR_DIRECTORY_NOT_SUPPORTED, which not every header has.
constexpr DWORD kErrorIsADirectory = 336;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kFileRenameInformationEx = 65;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

[[noreturn]] void fail(const std::string& what, const fs::path& path, DWORD error = ::GetLastError()) {
  throw RoomError(what + " " + path.string() + ": " + win32_error_text(error));
}

// A file being deleted is as good as gone: no one can open it again.
bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DELETE_PENDING;
}

bool is_sharing(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

// The system that cannot do the newer form of a request says so with one of these.
bool is_unsupported(NTSTATUS status) {
  return status == kStatusInvalidInfoClass || status == kStatusNotImplemented || status == kStatusInvalidParameter ||
         status == kStatusNotSupported;
}

// NtSetInformationFile, taking the information classes that come after
// the end of this header's enum.
NTSTATUS set_information(HANDLE file, void* data, ULONG size, ULONG information_class) {
  using SetInformation = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
  static const auto set = reinterpret_cast<SetInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  IO_STATUS_BLOCK status{};
  return set(file, &status, data, size, information_class);
}

// Sets GetLastError from an NTSTATUS; false when it is a failure.
bool succeeded(NTSTATUS status) {
  if (status >= 0) return true;
  // Both would read as ERROR_ACCESS_DENIED otherwise.
  if (status == kStatusDeletePending) ::SetLastError(ERROR_DELETE_PENDING);
  else if (status == kStatusFileIsADirectory) ::SetLastError(kErrorIsADirectory);
  else ::SetLastError(::RtlNtStatusToDosError(status));
  return false;
}

EntryKind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

// `name` (UTF-8) below `dir`, for messages and for the look by path.
fs::path child(const fs::path& dir, std::string_view name) { return dir / fs::path(wide_from_utf8(name)); }

// By path, for the one look that wine answers only there (see below).
EntryKind kind_at(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? EntryKind::missing : kind_of(attributes);
}

// A directory by its handle is also looked at by its path: wine shows a
// Unix symbolic link as a reparse point only there, and opens the link's
// target. On Windows a handle opened without following shows the link
// itself, so there the look only catches a swap since the open, and refuses.
EntryKind confirmed_kind(EntryKind on_handle, const fs::path& path) {
  if (on_handle != EntryKind::directory) return on_handle;
  const EntryKind by_path = kind_at(path);
  return by_path == EntryKind::missing ? on_handle : by_path;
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
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Attributes and times, which any handle opened on the entry may read.
  std::optional<FILE_BASIC_INFO> basic() const {
    FILE_BASIC_INFO info{};
    if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &info, sizeof info)) return std::nullopt;
    return info;
  }
  EntryKind kind() const {
    const auto info = basic();
    if (!info) return EntryKind::missing;
    if (::GetFileType(handle_) != FILE_TYPE_DISK) return EntryKind::other;
    return kind_of(info->FileAttributes);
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
  if (!succeeded(result)) return Handle(INVALID_HANDLE_VALUE);
  return Handle(opened);
}

// The entry `name` of `dir` opened to look at it: attributes only, which no
// other program's sharing mode refuses.
Handle open_to_look(HANDLE dir, std::string_view name) { return open_at(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0); }

// The kind of the entry `name` of `dir`. An entry that is there but cannot
// be looked at is one kiv will not use, never a missing one.
EntryKind kind_in(HANDLE dir, const fs::path& dir_path, std::string_view name) {
  const Handle entry = open_to_look(dir, name);
  if (!entry) {
    const DWORD error = ::GetLastError();
    return is_missing(error) || error == ERROR_INVALID_NAME ? EntryKind::missing : EntryKind::other;
  }
  return confirmed_kind(entry.kind(), child(dir_path, name));
}

// Every entry of the directory opened as `dir`, read from a handle of its
// own (the same directory, reopened without a name) so that each listing
// starts at the beginning and none shares a position with another.
std::vector<DirEntry> entries_in(HANDLE dir, const fs::path& path) {
  const Handle listing(::ReOpenFile(dir, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
  if (!listing) fail("cannot list", path);
  alignas(LARGE_INTEGER) unsigned char buffer[65536];
  std::vector<DirEntry> entries;
  for (FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;; request = FileIdBothDirectoryInfo) {
    if (!::GetFileInformationByHandleEx(listing.get(), request, buffer, sizeof buffer)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_MORE_FILES || (error == ERROR_FILE_NOT_FOUND && request == FileIdBothDirectoryRestartInfo))
        break;
      fail("cannot list", path, error);
    }
    for (std::size_t offset = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back({utf8_from_wide(name), kind_of(found->FileAttributes)});
      if (found->NextEntryOffset == 0) break;
      offset += found->NextEntryOffset;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

// Retries an operation that another program's open handle refuses for a moment.
template <typename Operation>
bool with_sharing_retries(Operation operation) {
  const auto give_up = std::chrono::steady_clock::now() + kSharingRetryFor;
  for (;;) {
    if (operation()) return true;
    if (!is_sharing(::GetLastError()) || std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kSharingRetryEvery);
  }
}

// Renames the opened entry `entry` to `name` in the directory opened as
// `dir` (a link itself, never its target). When `replace`, what is there is
// replaced, with POSIX semantics where the system has them, so that a target
// that others hold open with deletion shared is replaced at once; otherwise
// an entry at the target is never replaced and the rename fails.
bool rename_into(const Handle& entry, HANDLE dir, std::string_view name, bool replace) {
  const std::wstring wide = wide_from_utf8(name);
  // FILE_RENAME_INFORMATION: ReplaceIfExists, or the flags of its Ex form, in the first field.
  struct RenameRequest {
    ULONG flags;
    HANDLE root;
    ULONG name_bytes;
    WCHAR name[1];
  };
  std::vector<unsigned char> storage(offsetof(RenameRequest, name) + (wide.size() + 1) * sizeof(WCHAR));
  auto* request = reinterpret_cast<RenameRequest*>(storage.data());
  request->root = dir;
  request->name_bytes = static_cast<ULONG>(wide.size() * sizeof(WCHAR));
  std::copy(wide.begin(), wide.end(), request->name);
  const ULONG size = static_cast<ULONG>(storage.size());
  if (replace) {
    request->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    const NTSTATUS result = set_information(entry.get(), request, size, kFileRenameInformationEx);
    if (!is_unsupported(result)) return succeeded(result);
  }
  request->flags = replace ? TRUE : FALSE;  // ReplaceIfExists
  return succeeded(set_information(entry.get(), request, size, kFileRenameInformation));
}

// Marks the opened entry for deletion; it goes when `entry` is closed. With
// POSIX semantics where the system has them, so that the name goes at once
// even while others hold the file open; plain disposition elsewhere.
bool delete_on_close(const Handle& entry) {
  ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  const NTSTATUS result = set_information(entry.get(), &flags, sizeof flags, kFileDispositionInformationEx);
  if (!is_unsupported(result)) return succeeded(result);
  // A read-only file cannot be deleted this way; kiv's own never are.
  if (auto basic = entry.basic(); basic && (basic->FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic->FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    ::SetFileInformationByHandle(entry.get(), FileBasicInfo, &*basic, sizeof *basic);
  }
  BOOLEAN plain = TRUE;  // FILE_DISPOSITION_INFORMATION: DeleteFile
  return succeeded(set_information(entry.get(), &plain, sizeof plain, kFileDispositionInformation));
}

// Opens the entry `name` of `dir` for removal, retried while another
// program holds it without sharing its deletion.
Handle open_to_remove(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG options) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  with_sharing_retries([&] {
    opened = open_at(dir, name, DELETE | access, FILE_OPEN, options).release();
    return opened != INVALID_HANDLE_VALUE;
  });
  return Handle(opened);
}

// Removes the entry `name` of `dir` through a handle opened on the entry
// itself: a link or junction is removed, never its target, and a directory
// (when `whole_tree`) only after everything below it. False when it was not
// there.
bool remove_at(HANDLE dir, const fs::path& dir_path, std::string_view name, bool whole_tree, int depth) {
  const fs::path path = child(dir_path, name);
  {
    // Anything but a directory (or a junction) goes when this handle closes.
    const Handle file = open_to_remove(dir, name, 0, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE);
    if (file) {
      // The name goes first, in one rename to a temporary's name that no
      // reader takes for the entry: while another handle to the file is
      // open, wine unlinks it only when that handle closes too, and until
      // then the file could be opened and read again by its old name (a
      // message handed over twice). Where the rename is refused the
      // deletion below still takes the name.
      rename_into(file, dir, unique_temporary_name(name), false);
      // POSIX semantics where there are some, so that the name goes at once.
      ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
      set_information(file.get(), &flags, sizeof flags, kFileDispositionInformationEx);
      return true;
    }
    if (::GetLastError() != kErrorIsADirectory) {
      if (is_missing(::GetLastError())) return false;
      fail("cannot remove", path);
    }
  }
  const Handle entry = open_to_remove(dir, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0);
  if (!entry) {
    if (is_missing(::GetLastError())) return false;
    fail("cannot remove", path);
  }
  const EntryKind on_handle = entry.kind();
  if (on_handle == EntryKind::missing) fail("cannot look at", path);
  const EntryKind kind = confirmed_kind(on_handle, path);
  if (kind == EntryKind::directory) {
    if (!whole_tree) throw RoomError("cannot remove " + path.string() + ": it is a directory");
    if (depth >= kMaxRemovalDepth) throw RoomError("not removing " + path.string() + ": nested too deep");
    const Handle inside(::ReOpenFile(entry.get(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, kShareAll,
                                     FILE_FLAG_BACKUP_SEMANTICS));
    if (!inside) fail("cannot open", path);
    for (const DirEntry& inner : entries_in(inside.get(), path)) remove_at(inside.get(), path, inner.name, true, depth + 1);
  } else if (on_handle == EntryKind::directory) {
    // Shown as a link by its path but opened as a directory: the handle is
    // the link's target (wine), or the entry was swapped since the open.
    throw RoomError("not removing " + path.string() + ": it is " + std::string(describe(kind)) +
                    " that this system opened as a directory");
  }
  // A junction, a link to a directory, or an emptied directory.
  if (!with_sharing_retries([&] { return delete_on_close(entry); })) {
    if (is_missing(::GetLastError())) return false;
    fail("cannot remove", path);
  }
  return true;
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
      !::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, &at) || written != text.size() ||
      !::FlushFileBuffers(handle))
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
    // The same directory again, by its handle: its path may lead elsewhere by now.
    Handle same(::ReOpenFile(handle_of(fd_), kDirectoryAccess, kShareAll, FILE_FLAG_BACKUP_SEMANTICS));
    if (!same) fail("cannot open", path_);
    return RoomDir(same.release_as_fd(_O_RDONLY), path_);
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

EntryKind RoomDir::kind(std::string_view name) const { return kind_in(handle_of(fd_), path_, name); }

std::vector<DirEntry> RoomDir::list() const { return entries_in(handle_of(fd_), path_); }

std::optional<std::int64_t> RoomDir::age_seconds(std::string_view name) const {
  const Handle entry = open_to_look(handle_of(fd_), name);
  const auto info = entry ? entry.basic() : std::nullopt;
  if (!info) return std::nullopt;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const auto now_ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return (now_ticks - info->LastWriteTime.QuadPart) / 10'000'000;  // 100 ns ticks
}

FileRead RoomDir::read(std::string_view name, std::size_t cap) const {
  FileRead result;
  // Opened and looked at in one: opening an entry without following it
  // neither blocks nor acts on Windows, and one open leaves the least time
  // in which the file is held against a replacement.
  const Handle file = open_at(handle_of(fd_), name, GENERIC_READ, FILE_OPEN, 0);
  if (!file) {
    const DWORD error = ::GetLastError();
    result.kind = is_missing(error) ? EntryKind::missing : kind(name);
    result.problem = not_readable_as_file(result.kind);
    if (result.problem.empty() || result.kind == EntryKind::other)
      result.problem = "cannot be read: " + win32_error_text(error);
    return result;
  }
  result.kind = confirmed_kind(file.kind(), child(path_, name));
  result.problem = not_readable_as_file(result.kind);
  if (!result.problem.empty()) return result;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    result.problem = "cannot be read: " + win32_error_text(::GetLastError());
    return result;
  }
  if (static_cast<std::uint64_t>(size.QuadPart) > cap) {
    result.problem = larger_than(cap);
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
      result.problem = larger_than(cap);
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
  // Written through, so that the rename of this handle is on the disk when
  // it returns, as MOVEFILE_WRITE_THROUGH makes it.
  const Handle file = open_at(handle_of(stage.fd_), temporary_name, GENERIC_WRITE | DELETE, FILE_CREATE,
                              FILE_NON_DIRECTORY_FILE | FILE_WRITE_THROUGH);
  if (!file) fail("cannot create", temporary);
  const auto discard_and_fail = [&](const std::string& what, const fs::path& path) {
    const DWORD error = ::GetLastError();
    delete_on_close(file);
    fail(what, path, error);
  };
  std::string_view rest = bytes;
  bool written = true;
  while (written && !rest.empty()) {
    DWORD n = 0;
    written = ::WriteFile(file.get(), rest.data(), static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20)),
                          &n, nullptr) != 0;
    rest.remove_prefix(n);
  }
  if (!written || !::FlushFileBuffers(file.get())) discard_and_fail("cannot write", temporary);
  // A link in the way is replaced itself, never its target, as rename does on POSIX.
  if (!with_sharing_retries([&] { return rename_into(file, handle_of(fd_), name, true); }))
    discard_and_fail("cannot rename into place", child(path_, name));
}

void RoomDir::touch(std::string_view name) const {
  const fs::path path = child(path_, name);
  const EntryKind existing = kind(name);
  if (existing == EntryKind::regular) return;
  if (existing != EntryKind::missing) throw kind_refusal(path, existing, "a regular file");
  const Handle file = open_at(handle_of(fd_), name, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (!file && ::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS)
    fail("cannot create", path);
}

bool RoomDir::remove_entry(std::string_view name) const { return remove_at(handle_of(fd_), path_, name, false, 0); }

void RoomDir::remove_tree(std::string_view name) const { remove_at(handle_of(fd_), path_, name, true, 0); }

}  // namespace kiv

// Shared and non-waiting locks, moves without replacement, directory
// identity and sizes: what liveness and kiv doctor --fix's removal need.
// They go through handles as well: a move renames the entry's own handle,
// opened relative to its directory, into the target directory named by its
// handle, as replacement does above.
namespace kiv {

namespace {

// The lock file `name` in `dir`, never followed through a reparse point;
// created when `create`, else nothing when it is missing.
UniqueFd open_lock_file(const RoomDir& dir, std::string_view name, bool create) {
  const fs::path path = child(dir.path(), name);
  const HANDLE here = reinterpret_cast<HANDLE>(::_get_osfhandle(dir.fd()));
  const EntryKind existing = kind_in(here, dir.path(), name);
  if (existing == EntryKind::missing && !create) return UniqueFd();
  if (existing != EntryKind::missing && existing != EntryKind::regular)
    throw kind_refusal(path, existing, "a lock file");
  Handle file =
      open_at(here, name, GENERIC_READ | GENERIC_WRITE, create ? FILE_OPEN_IF : FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!file) {
    if (!create && is_missing(::GetLastError())) return UniqueFd();
    fail("cannot open", path);
  }
  const EntryKind kind = file.kind();
  if (kind != EntryKind::regular) throw kind_refusal(path, kind, "a lock file");
  return file.release_as_fd(_O_RDWR | _O_BINARY);
}

// LockFileEx without waiting: true when taken, false when another holds it.
bool try_lock_range(HANDLE file, DWORD flags, const fs::path& path) {
  OVERLAPPED range = lock_range();
  if (::LockFileEx(file, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) return true;
  if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) return false;
  fail("cannot lock", path);
}

}  // namespace

UniqueFd RoomDir::open_lock(std::string_view name) const { return open_lock_file(*this, name, true); }

bool RoomDir::try_lock_once(const UniqueFd& file, bool shared, std::string_view name) const {
  return try_lock_range(handle_of(file), shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK, child(path_, name));
}

fs::path RoomDir::child_path(std::string_view name) const { return child(path_, name); }

bool RoomDir::lock_is_held(std::string_view name) const {
  const UniqueFd file = open_lock_file(*this, name, false);
  return file && !try_lock_range(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, child(path_, name));  // closing unlocks
}

void RoomDir::move_entry(std::string_view name, const RoomDir& to, std::string_view to_name) const {
  const fs::path from = child(path_, name);
  const fs::path target = child(to.path(), to_name);
  // The entry itself, a link or junction rather than its target, opened
  // relative to this directory for deletion, which a rename needs.
  const Handle entry = open_to_remove(handle_of(fd_), name, 0, 0);
  if (!entry) fail("cannot move " + from.string() + " to", target);
  // Without ReplaceIfExists an entry at the target is never replaced. A
  // directory is refused its rename while another program holds something
  // inside it without sharing deletion: retried as a replacement is.
  if (!with_sharing_retries([&] { return rename_into(entry, handle_of(to.fd_), to_name, false); }))
    fail("cannot move " + from.string() + " to", target);
}

bool RoomDir::same_directory(const RoomDir& other) const {
  BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
  return ::GetFileInformationByHandle(handle_of(fd_), &mine) && ::GetFileInformationByHandle(handle_of(other.fd_), &theirs) &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
         mine.nFileIndexLow == theirs.nFileIndexLow;
}

std::optional<std::uint64_t> RoomDir::file_size(std::string_view name) const {
  const Handle entry = open_to_look(handle_of(fd_), name);
  FILE_STANDARD_INFO info{};
  if (!entry || entry.kind() != EntryKind::regular ||
      !::GetFileInformationByHandleEx(entry.get(), FileStandardInfo, &info, sizeof info))
    return std::nullopt;
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

std::optional<std::uint64_t> RoomDir::link_count(std::string_view name) const {
  const Handle entry = open_to_look(handle_of(fd_), name);
  FILE_STANDARD_INFO info{};
  if (!entry || entry.kind() != EntryKind::regular ||
      !::GetFileInformationByHandleEx(entry.get(), FileStandardInfo, &info, sizeof info))
    return std::nullopt;
  return static_cast<std::uint64_t>(info.NumberOfLinks);
}

}  // namespace kiv
