/*
 * Makes junctions and symbolic links for tests and reports whether the system really has them. The
 * planting functions return an empty string on success and otherwise a sentence saying why no link
 * could be made. Success is judged by the reparse attribute of the finished path, not by the API's
 * return value alone. A symbolic link is tried through the Windows call first and then through the
 * host's ln; after a failure, what was left at the link's path is removed where possible.
 */
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <system_error>

#include "planted_link.h"

// Junctions need no privilege; symbolic links need developer mode or an
// administrator. Wine 8 has neither: FSCTL_SET_REPARSE_POINT is not
// supported and CreateSymbolicLinkW succeeds without making anything. Wine
// shows a Unix symbolic link to a directory as a reparse point, though, so
// there a directory link is made by the host's ln and used if the system
// shows it as a link; a Unix link to a file looks like the file itself and
// cannot serve.
namespace kiv::testing {

namespace fs = std::filesystem;

namespace {

bool seen_as_link(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::string error_text(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

std::wstring wide_from_utf8(const std::string& utf8) {
  // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough; the resize then
  // cuts it to the units written. A two-byte "é" starts with 2 and ends with 1.
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                              wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

// The mount-point form of REPARSE_DATA_BUFFER, which user-mode headers lack.
struct MountPointReparseBuffer {
  DWORD tag;
  // Counts the bytes after the 8-byte header of tag, data_length and reserved.
  WORD data_length;
  WORD reserved;
  // Offsets and lengths are in bytes from the start of names, and the lengths leave out the
  // terminating nulls. This offset stays 0 because the substitute name comes first.
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  WCHAR names[2048];
};
constexpr std::size_t kReparseHeader = offsetof(MountPointReparseBuffer, substitute_offset);
constexpr std::size_t kMountPointHeader = offsetof(MountPointReparseBuffer, names) - kReparseHeader;

std::string plant_junction(const fs::path& target, const fs::path& link) {
  // The substitute name is the one the system follows and must be an absolute NT path, hence the
  // prefix; the print name is only for display.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  MountPointReparseBuffer buffer{};
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(WCHAR);
  // This limit of 4096 bytes also keeps the casts to WORD below from truncating.
  if (names_bytes > sizeof buffer.names) return "the target's path is too long for a junction";
  // Fails if the path already exists, so the removal at the end only touches a directory made
  // here.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return "cannot create " + link.string() + ": " + error_text(::GetLastError());
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substitute_length = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
  buffer.print_offset = static_cast<WORD>(buffer.substitute_length + sizeof(WCHAR));
  buffer.print_length = static_cast<WORD>(print.size() * sizeof(WCHAR));
  std::memcpy(buffer.names, substitute.c_str(), buffer.substitute_length + sizeof(WCHAR));
  std::memcpy(buffer.names + substitute.size() + 1, print.c_str(), buffer.print_length + sizeof(WCHAR));
  // For the target C:\t the names take 16 and 8 bytes plus two nulls of 2, so print_offset is 18,
  // names_bytes 28, data_length 8 + 28 = 36, and the call below passes 44 bytes.
  buffer.data_length = static_cast<WORD>(kMountPointHeader + names_bytes);
  // A directory can be opened only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE dir = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD returned = 0;
  const bool set = dir != INVALID_HANDLE_VALUE &&
                   ::DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, &buffer,
                                     static_cast<DWORD>(kReparseHeader + buffer.data_length), nullptr, 0, &returned,
                                     nullptr);
  // Read before CloseHandle, which may overwrite it.
  const DWORD error = ::GetLastError();
  if (dir != INVALID_HANDLE_VALUE) ::CloseHandle(dir);
  if (set && seen_as_link(link)) return "";
  ::RemoveDirectoryW(link.c_str());
  return "this system cannot make a junction (FSCTL_SET_REPARSE_POINT: " + error_text(error) + ")";
}

// Under wine: the Unix path of a Windows one, or empty elsewhere.
std::string unix_path(const fs::path& path) {
  using Convert = char*(CDECL*)(LPCWSTR);
  // Only wine's kernel32 exports this function. On Windows the lookup gives null, the path comes
  // back empty and plant_with_host_ln gives up before starting anything.
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return "";
  char* converted = convert(fs::absolute(path).c_str());
  if (converted == nullptr) return "";
  std::string result(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return result;
}

// Under wine, the host's ln makes a Unix symbolic link.
bool plant_with_host_ln(const fs::path& target, const fs::path& link) {
  const std::string from = unix_path(target);
  const std::string to = unix_path(link);
  if (from.empty() || to.empty()) return false;
  // CreateProcessW may write into its command line, so it needs a mutable buffer.
  std::wstring line = wide_from_utf8("ln -s \"" + from + "\" \"" + to + "\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(L"Z:\\bin\\ln", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  ::WaitForSingleObject(process.hProcess, 10'000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // Waits up to about a second more for the link to show up. The result is true even if it does
  // not, so the caller must still check with seen_as_link.
  for (int i = 0; i < 100 && ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
  return true;
}

std::string plant_symbolic_link(const fs::path& target, const fs::path& link, bool directory) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  const bool made = ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0;
  const DWORD error = ::GetLastError();
  if (made && seen_as_link(link)) return "";
  if (plant_with_host_ln(target, link) && seen_as_link(link)) return "";
  std::error_code ignored;
  // The error_code form does not throw on a file system error, so the reason below still reaches
  // the caller.
  fs::remove(link, ignored);
  if (!made) return "this system cannot make a symbolic link (CreateSymbolicLinkW: " + error_text(error) + ")";
  return directory ? "this system made no symbolic link to a directory that it shows as one"
                   : "this system made no symbolic link to a file that it shows as one (wine shows such a "
                     "link as the file itself)";
}

}  // namespace

std::vector<LinkKind> directory_link_kinds() { return {LinkKind::junction, LinkKind::symbolic_link}; }

std::string plant_directory_link(LinkKind kind, const fs::path& target, const fs::path& link) {
  return kind == LinkKind::junction ? plant_junction(target, link) : plant_symbolic_link(target, link, true);
}

std::string plant_file_link(const fs::path& target, const fs::path& link) {
  return plant_symbolic_link(target, link, false);
}

}  // namespace kiv::testing
