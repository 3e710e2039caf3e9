#include "worker_perch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include "atomic_file.h"
#include "tool_error.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCounterFile = ".working-counter";

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::uint64_t read_counter(int fd, const fs::path& path) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n < 0) throw_errno("cannot read " + path.string());
  std::string_view digits(text, static_cast<std::size_t>(n));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
    digits.remove_suffix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size())
    throw ToolError(kExitRefused, "the working counter " + path.string() + " does not hold a number");
  return value;
}

void write_counter(int fd, std::uint64_t value, const fs::path& path) {
  const std::string text = std::to_string(value);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    throw_errno("cannot write " + path.string());
}

// The highest worker number already in nested/: a counter that was reset or
// lost must not hand out a number that is taken.
std::uint64_t highest_existing_worker(const PerchPaths& parent) {
  std::uint64_t highest = 0;
  std::error_code error;
  for (fs::directory_iterator it(parent.nested(), error), end; !error && it != end; it.increment(error))
    highest = std::max(highest, worker_number(parent.id, it->path().filename().string()));
  return highest;
}

}  // namespace

WorkerCounterLock::WorkerCounterLock(const PerchPaths& parent) {
  const fs::path path = parent.dir / kCounterFile;
  fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd_) throw_errno("cannot open " + path.string());
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw_errno("cannot lock " + path.string());
  }
}

std::uint64_t worker_number(std::string_view parent_id, std::string_view name) {
  if (name.size() <= parent_id.size() + 2 || !name.starts_with(parent_id) ||
      name.substr(parent_id.size(), 2) != "-w")
    return 0;
  const std::string_view digits = name.substr(parent_id.size() + 2);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

PerchPaths create_worker_perch(const PerchPaths& parent, const PerchRecord& parent_record,
                               std::string_view session_id) {
  const WorkerCounterLock lock(parent);
  const fs::path counter_path = parent.dir / kCounterFile;
  std::uint64_t number = std::max(read_counter(lock.fd(), counter_path), highest_existing_worker(parent));
  fs::create_directories(parent.nested());

  PerchPaths worker;
  for (;;) {
    if (number == std::numeric_limits<std::uint64_t>::max())
      throw ToolError(kExitRefused, "the working counter " + counter_path.string() + " is exhausted");
    ++number;
    worker = PerchPaths{parent.id + "-w" + std::to_string(number), {}};
    worker.dir = parent.nested() / worker.id;
    if (::mkdir(worker.dir.c_str(), 0755) == 0) break;
    if (errno != EEXIST) throw_errno("cannot create " + worker.dir.string());
  }
  write_counter(lock.fd(), number, counter_path);

  fs::create_directories(worker.inbox());
  fs::create_directories(worker.incoming());
  PerchRecord record;
  record.kiv_id = worker.id;
  record.pid = parent_record.pid;
  record.started = utc_timestamp_now();
  record.session_id = std::string(session_id);
  record.state = "working";
  write_file_atomically(worker.record(), format_perch_record(record));
  UniqueFd ready(::open(worker.ready().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!ready) throw_errno("cannot create " + worker.ready().string());
  return worker;
}

}  // namespace kiv
