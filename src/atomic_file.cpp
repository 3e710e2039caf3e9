/*
 * Replaces a file by writing the new bytes to a temporary, flushing them and renaming the
 * temporary over the target, so that a reader opening the target gets the old content or the new.
 * The temporary's name comes from unique_temporary_name. A failure up to and including the rename
 * throws; the directory sync after it is not checked.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "fd_io.h"

namespace kiv {

namespace {

[[noreturn]] void throw_errno(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Makes a completed rename survive a crash. Best effort: some file systems
// refuse fsync on directories, and the rename itself has already happened.
void sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

std::string unique_temporary_name(std::string_view stem) {
  // Shared by all threads of the process. fetch_add returns the old value, so in process 812 the
  // stem a.json gives .a.json.812.0.tmp on the first call and .a.json.812.1.tmp on the next.
  static std::atomic<unsigned> sequence{0};
  return "." + std::string(stem) + "." + std::to_string(::getpid()) + "." +
         std::to_string(sequence.fetch_add(1)) + ".tmp";
}

void write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           const std::filesystem::path& staging_dir) {
  const std::filesystem::path dir = staging_dir.empty() ? target.parent_path() : staging_dir;
  const std::filesystem::path temporary = dir / unique_temporary_name(target.filename().string());

  // O_EXCL makes the open fail when the name is already taken. That file belongs to someone else,
  // which is why this failure throws without unlinking.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) throw_errno("cannot create", temporary);
  const auto discard_and_throw = [&](const std::string& what, const std::filesystem::path& path) {
    // unlink may change errno, and throw_errno reads errno to build the exception, so the cause of
    // the first failure is put back before the throw.
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    throw_errno(what, path);
  };
  // The data is flushed before the rename; in the other order a crash could leave the target's
  // name on a file whose bytes never reached the disk.
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) discard_and_throw("cannot write", temporary);
  ::close(fd.release());
  if (::rename(temporary.c_str(), target.c_str()) != 0) discard_and_throw("cannot rename into place", target);
  sync_directory(target.parent_path());
}

}  // namespace kiv
