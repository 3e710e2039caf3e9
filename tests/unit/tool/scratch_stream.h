// An anonymous read-write file to stand in for a standard stream of a
// command run in-process or of a child: written, rewound and read back.
// The implementation is per platform (scratch_stream-posix.cpp: memfd;
// scratch_stream-win32.cpp: a temporary file deleted on close).
#pragma once

#include <string>
#include <string_view>

#include "fd_io.h"

namespace kiv::testing {

UniqueFd scratch_stream();

// Moves `fd` back to its start.
void rewind_stream(int fd);

// A scratch stream holding `bytes`, positioned at its start.
inline UniqueFd scratch_stream_with(std::string_view bytes) {
  UniqueFd fd = scratch_stream();
  write_all(fd.get(), bytes);
  rewind_stream(fd.get());
  return fd;
}

// Everything written to `fd` so far.
inline std::string stream_contents(int fd) {
  rewind_stream(fd);
  return read_all(fd);
}

}  // namespace kiv::testing
