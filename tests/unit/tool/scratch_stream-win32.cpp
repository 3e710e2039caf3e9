#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "scratch_stream.h"

namespace kiv::testing {

// Windows has no anonymous files: a temporary file that the system deletes
// when its last descriptor closes (_O_TEMPORARY), in binary mode.
UniqueFd scratch_stream() {
  static std::atomic<unsigned> sequence{0};
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kiv-test-stream-" + std::to_string(::_getpid()) + "-" +
                                      std::to_string(sequence++));
  UniqueFd fd(::_wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                       _S_IREAD | _S_IWRITE));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  return fd;
}

void rewind_stream(int fd) { ::_lseeki64(fd, 0, SEEK_SET); }

}  // namespace kiv::testing
