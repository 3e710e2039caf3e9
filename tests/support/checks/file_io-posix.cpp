/*
 * Implements the file helpers with POSIX descriptors and std::filesystem, handing failures back as
 * std::error_code so that the caller decides what to report. Reading and writing loop over the raw
 * system calls, while the directory helpers delegate to the standard library. Paths are used as
 * given, since no long form is needed here.
 */
#include "file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "check.h"
#include "process/subprocess.h"

namespace kivtest {

std::error_code try_write_file(const std::filesystem::path& file, std::string_view content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  UniqueFd owned(fd);
  // One write may take fewer bytes than offered, so each pass drops what was taken; EINTR means
  // nothing was, and the call is repeated.
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::generic_category()};
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // An error that shows only at close still reaches the caller; release keeps the descriptor from
  // being closed twice.
  if (::close(owned.release()) != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code read_file_bytes(const std::filesystem::path& file, std::string& text) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {errno, std::generic_category()};
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Bytes appended before a later read fails stay in `text`.
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return {};
    } else if (errno != EINTR) {
      return {errno, std::generic_category()};
    }
  }
}

std::string path_bytes(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path long_path_form(const std::filesystem::path& path) { return path; }

std::error_code entry_facts(const std::filesystem::path& path, EntryFacts& facts) {
  std::error_code error;
  facts.type = std::filesystem::symlink_status(path, error).type();
  if (error) return error;
  // For other types `size` keeps the value the caller passed in.
  if (facts.type == std::filesystem::file_type::regular) facts.size = std::filesystem::file_size(path, error);
  return error;
}

std::error_code directory_names(const std::filesystem::path& dir, std::vector<std::filesystem::path>& names) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename());
  return error;
}

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return error;
}

}  // namespace kivtest
