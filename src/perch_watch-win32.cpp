#include <io.h>
#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "perch_watch.h"
#include "text-win32.h"

namespace kiv {

namespace {

// A lost notification (or a platform that gives none) costs at most this
// long: the poller then looks at the inbox itself.
constexpr DWORD kLookAgainMs = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One directory watched with ReadDirectoryChangesW, a read always pending.
class WatchedDirectory {
 public:
  WatchedDirectory(const RoomDir& dir, DWORD filter) : filter_(filter) {
    // A second handle to the directory already opened, never its path
    // again; overlapped, so that the wait can be bounded.
    const HANDLE opened = reinterpret_cast<HANDLE>(::_get_osfhandle(dir.fd()));
    handle_ = ::ReOpenFile(opened, FILE_LIST_DIRECTORY, kShareAll, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
    overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped_.hEvent == nullptr)
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateEvent");
    arm();
  }
  ~WatchedDirectory() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      ::CancelIoEx(handle_, &overlapped_);
      if (armed_) {
        DWORD ignored = 0;
        ::GetOverlappedResult(handle_, &overlapped_, &ignored, TRUE);
      }
      ::CloseHandle(handle_);
    }
    ::CloseHandle(overlapped_.hEvent);
  }
  WatchedDirectory(const WatchedDirectory&) = delete;
  WatchedDirectory& operator=(const WatchedDirectory&) = delete;

  // Nothing to wait for when notifications are not available: the bounded
  // wait alone then drives the poller.
  HANDLE event() const { return armed_ ? overlapped_.hEvent : nullptr; }

  // Visits the actions and names collected since the last call; false when
  // there were none to take, or the system could not keep them all (or
  // cannot notify at all).
  template <typename Visit>
  bool take(Visit visit) {
    DWORD bytes = 0;
    if (!armed_ || !::GetOverlappedResult(handle_, &overlapped_, &bytes, FALSE)) {
      if (armed_ && ::GetLastError() == ERROR_IO_INCOMPLETE) return false;
      armed_ = false;
      arm();
      return false;
    }
    armed_ = false;
    for (std::size_t offset = 0; bytes != 0;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
      visit(info->Action, utf8_from_wide(std::wstring_view(info->FileName, info->FileNameLength / sizeof(WCHAR))));
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
    arm();
    return bytes != 0;  // none: more changes than the buffer held
  }

 private:
  void arm() {
    if (handle_ == INVALID_HANDLE_VALUE) return;
    ::ResetEvent(overlapped_.hEvent);
    armed_ = ::ReadDirectoryChangesW(handle_, buffer_, sizeof buffer_, FALSE, filter_, nullptr, &overlapped_,
                                     nullptr) != 0;
  }

  DWORD filter_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  bool armed_ = false;
  alignas(DWORD) char buffer_[16384];
};

}  // namespace

struct PerchWatch::State {
  State(const RoomDir& perch_dir, const RoomDir& inbox_dir)
      : inbox(inbox_dir, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE),
        // The ready marker lives in the perch directory.
        perch(perch_dir, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME) {}
  WatchedDirectory inbox;
  WatchedDirectory perch;
};

PerchWatch::PerchWatch(const RoomDir& perch_dir, const RoomDir& inbox)
    : state_(std::make_unique<State>(perch_dir, inbox)) {}

PerchWatch::~PerchWatch() = default;

std::optional<std::string> PerchWatch::fallback() const { return std::nullopt; }

bool PerchWatch::wait(int out_fd) const {
  HANDLE events[2];
  DWORD count = 0;
  for (const WatchedDirectory* watched : {&state_->inbox, &state_->perch})
    if (watched->event() != nullptr) events[count++] = watched->event();
  const DWORD woken = count == 0 ? ::WaitForSingleObject(::GetCurrentProcess(), kLookAgainMs)
                                 : ::WaitForMultipleObjects(count, events, FALSE, kLookAgainMs);
  // Windows tells a writer of a pipe nothing until it writes: an empty
  // write finds out whether the reader is still there.
  return woken != WAIT_TIMEOUT || is_open_for_writing(out_fd);
}

WatchEvents PerchWatch::read_events() const {
  WatchEvents events;
  const bool inbox_told = state_->inbox.take([&](DWORD action, std::string name) {
    // Messages are renamed into the inbox; another tool may write one in place.
    if (action == FILE_ACTION_RENAMED_NEW_NAME || action == FILE_ACTION_ADDED || action == FILE_ACTION_MODIFIED)
      events.arrived.push_back(std::move(name));
  });
  // A change in the perch directory (the ready marker gone, say) only wakes
  // the poller, which looks at the marker on every round.
  state_->perch.take([](DWORD, const std::string&) {});
  // Woken by the bounded wait, or told too little about the inbox: the poller looks at the
  // inbox itself, so a change the system did not report is late, never lost.
  events.overflow = !inbox_told;
  return events;
}

}  // namespace kiv
