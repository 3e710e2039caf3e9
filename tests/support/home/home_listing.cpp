/*
 * Turns a directory tree into sorted text, one line per entry, for reading after the tree is gone.
 * list_home walks the tree and describe_entry words each entry it lists, adding the bytes of small
 * regular files through small_file_content. File system errors become part of the text, so a
 * partly readable home still gives a listing.
 */
#include "home_listing.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "checks/file_io.h"
#include "text/byte_escape.h"

namespace kivtest {
namespace fs = std::filesystem;
namespace {

std::string small_file_content(const fs::path& file, std::uintmax_t size) {
  // The empty result leaves the entry's line ending at its byte count.
  if (size > kListedContentBytes) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return ": (unreadable)";
  const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Cut again because the file may have grown since its size was taken.
  return ": " + escape_bytes(content.substr(0, kListedContentBytes));
}

std::string describe_entry(const fs::directory_entry& entry) {
  std::error_code error;
  // Looks at the link itself, so a link whose target is missing is still listed as a symlink.
  const fs::file_status status = entry.symlink_status(error);
  if (error) return "unknown (" + error.message() + ")";
  switch (status.type()) {
    case fs::file_type::directory:
      return "dir";
    case fs::file_type::symlink: {
      const fs::path target = fs::read_symlink(entry.path(), error);
      return "symlink -> " + (error ? "(unreadable)" : escape_bytes(path_bytes(target)));
    }
    case fs::file_type::regular: {
      const std::uintmax_t size = entry.file_size(error);
      if (error) return "file (" + error.message() + ")";
      return "file, " + std::to_string(size) + " bytes" + small_file_content(entry.path(), size);
    }
    case fs::file_type::fifo:
      return "fifo";
    case fs::file_type::socket:
      return "socket";
    default:
      return "other";
  }
}

}  // namespace

std::string list_home(const fs::path& home) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t unlisted = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error);
  std::string text = escape_bytes(path_bytes(home)) + "\n";
  if (error) return text + "  (cannot be listed: " + error.message() + ")\n";
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is reported after the entries gathered so far.
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // The walk goes on past the limit just to count: 405 entries give 400 lines and "... and 5
    // more entries".
    if (entries.size() == kListedEntries) {
      ++unlisted;
      continue;
    }
    const std::string relative = path_bytes(fs::path(it->path()).lexically_relative(home));
    entries.emplace_back(escape_bytes(relative), describe_entry(*it));
  }
  // Directory order is unspecified, so sorting makes listings comparable. It comes after the
  // limit, so which entries make the cut still depends on the walk.
  std::sort(entries.begin(), entries.end());
  if (entries.empty()) text += "  (empty)\n";
  for (const auto& [path, kind] : entries) text += "  " + path + "  " + kind + "\n";
  if (unlisted != 0) text += "  ... and " + std::to_string(unlisted) + " more entries\n";
  if (error) text += "  (listing stopped: " + error.message() + ")\n";
  return text;
}

}  // namespace kivtest
