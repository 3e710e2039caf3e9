/*
 * Provides a stream held in memory, without a path; after writing, rewind_stream resets the offset
 * for reading from the start.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "scratch_stream.h"

namespace kiv::testing {

UniqueFd scratch_stream() {
  UniqueFd fd(::memfd_create("kiv-test-stream", MFD_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::generic_category(), "memfd_create");
  return fd;
}

void rewind_stream(int fd) { ::lseek(fd, 0, SEEK_SET); }

}  // namespace kiv::testing
