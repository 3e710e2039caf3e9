/*
 * Takes named locks in a directory, words the refusals for entries of the wrong kind, and makes
 * and recognises temporary names. Both lock calls open the lock entry once and move that
 * descriptor into the HeldLock they return. The waiting call repeats the single try that the other
 * makes, until it succeeds, the caller loses interest or the time bound passes.
 */
#include "data_room.h"

#include <atomic>
#include <string>
#include <thread>

#include "fd_io.h"
#include "printable_text.h"
#include "process_liveness.h"

namespace kiv {

std::string_view describe(EntryKind kind) {
  switch (kind) {
    case EntryKind::missing: return "missing";
    case EntryKind::regular: return "a regular file";
    case EntryKind::directory: return "a directory";
    case EntryKind::symlink: return "a symbolic link";
    case EntryKind::other: return "a special file (FIFO, socket or device)";
  }
  // Reached only by a value outside the listed cases. Without a default label, compilers can warn
  // when a new enumerator is not handled.
  return "unknown";
}

MisplacedEntry kind_refusal(const std::filesystem::path& path, EntryKind kind, std::string_view wanted) {
  return MisplacedEntry(path.string() + " is " + std::string(describe(kind)) + " where kiv expects " +
                   std::string(wanted) + "; kiv does not follow or use it (see kiv doctor)");
}

// An empty result means there is no objection to the kind.
std::string not_readable_as_file(EntryKind kind) {
  if (kind == EntryKind::regular) return {};
  if (kind == EntryKind::missing) return "it does not exist";
  return "it is " + std::string(describe(kind)) + ", not a regular file";
}

std::string larger_than(std::size_t cap) { return "it is larger than " + std::to_string(cap) + " bytes"; }

namespace {

// How often a wait for a lock tries again.
constexpr std::chrono::milliseconds kLockTryEvery{5};
// Writers that only take turns hold a lock for milliseconds: a wait is
// said once it has lasted this long, so that ordinary turns stay quiet.
constexpr std::chrono::milliseconds kLockWaitSaidAfter{1000};

// "process 4242" (or "processes ..."), or nothing where the system does
// not tell who holds a lock.
std::string holders_of(const UniqueFd& file) {
  const auto pids = lock_holders(file.get());
  std::string text;
  for (std::size_t i = 0; i < pids.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(pids[i]);
  return pids.empty() ? text : (pids.size() == 1 ? "process " : "processes ") + text;
}

// The cast drops the fraction: 1999 ms reads "1 s".
std::string seconds(std::chrono::milliseconds span) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

std::optional<HeldLock> RoomDir::try_lock(std::string_view name) const {
  UniqueFd file = open_lock(name);
  if (!try_lock_once(file, false, name)) return std::nullopt;
  return HeldLock(std::move(file));
}

std::optional<HeldLock> RoomDir::wait_for_lock(std::string_view name, const LockWait& wait) const {
  UniqueFd file = open_lock(name);
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  for (;;) {
    if (try_lock_once(file, wait.shared, name)) return HeldLock(std::move(file));
    // Asked only after a failed try, so a free lock is taken without asking. An empty still_wanted
    // leaves the time bound as the only limit.
    if (wait.still_wanted && !wait.still_wanted()) return std::nullopt;
    const auto waited = std::chrono::steady_clock::now() - start;
    // Named only in what is said: the loop itself runs every few milliseconds.
    const auto path = [&] { return printable(child_path(name).string()); };
    if (!said && waited >= kLockWaitSaidAfter) {
      said = true;
      const std::string holders = holders_of(file);
      write_all(wait.err_fd, wait.who + ": waiting for " + wait.what + " (it holds " + path() +
                                 (holders.empty() ? "" : "; " + holders) + "); giving up after " +
                                 seconds(kLockWaitBound) + "\n");
    }
    if (waited >= kLockWaitBound) {
      // Asked afresh, because the holders may have changed since the waiting notice.
      const std::string still = holders_of(file);
      throw RoomError("gave up waiting for the lock " + path() + " after " + seconds(kLockWaitBound) +
                      ": it is still held" + (still.empty() ? "" : " by " + still) +
                      ", suspended or stuck; nothing was changed");
    }
    std::this_thread::sleep_for(kLockTryEvery);
  }
}

// The process id separates processes and the atomic counter separates calls and threads within
// one. Stem "a" in process 4242 first gives ".a.4242.0.tmp".
std::string unique_temporary_name(std::string_view stem) {
  static std::atomic<unsigned> sequence{0};
  return "." + std::string(stem) + "." + std::to_string(own_pid()) + "." +
         std::to_string(sequence.fetch_add(1)) + ".tmp";
}

// Tests the shape only, not the id or counter: ".a.tmp" passes, while "..tmp", with five
// characters, does not. The size test comes first so that name[0] is never read from an empty
// name.
bool is_temporary_name(std::string_view name) { return name.size() > 5 && name[0] == '.' && name.ends_with(".tmp"); }

}  // namespace kiv
