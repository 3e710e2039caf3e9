#include "home_listing.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "checks/file_io.h"
#include "text/byte_escape.h"

namespace kivtest {
namespace fs = std::filesystem;
namespace {

std::string small_file_content(const fs::path& file, std::uintmax_t size) {
  if (size > kListedContentBytes) return {};
  std::string content;
  if (read_file_bytes(file, content)) return ": (unreadable)";
  return ": " + escape_bytes(content.substr(0, kListedContentBytes));
}

// `path` is in the long form (checks/file_io.h), so that a home deeper than
// MAX_PATH on Windows is listed whole.
std::string describe_entry(const fs::path& path) {
  EntryFacts facts;
  if (const std::error_code error = entry_facts(path, facts)) return "unknown (" + error.message() + ")";
  switch (facts.type) {
    case fs::file_type::directory:
      return "dir";
    case fs::file_type::symlink: {
      std::error_code error;
      const fs::path target = fs::read_symlink(path, error);
      return "symlink -> " + (error ? "(unreadable)" : escape_bytes(path_bytes(target)));
    }
    case fs::file_type::regular:
      return "file, " + std::to_string(facts.size) + " bytes" + small_file_content(path, facts.size);
    case fs::file_type::fifo:
      return "fifo";
    case fs::file_type::socket:
      return "socket";
    default:
      return "other";
  }
}

struct Listing {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t unlisted = 0;
  std::string stopped;  // why a directory could not be read; empty when every one was
};

// Every entry below `dir` (at `relative` in the home), never into a link.
// Through file_io.h, so that a home deeper than MAX_PATH on Windows is
// listed whole.
void list_below(const fs::path& dir, const fs::path& relative, Listing& listing) {
  std::vector<fs::path> names;
  if (const std::error_code error = directory_names(dir, names); error && listing.stopped.empty())
    listing.stopped = error.message();
  for (const fs::path& name : names) {
    if (listing.entries.size() == kListedEntries) {
      ++listing.unlisted;
      continue;
    }
    const fs::path path = dir / name;
    listing.entries.emplace_back(escape_bytes(path_bytes(relative / name)), describe_entry(path));
    EntryFacts facts;
    if (!entry_facts(path, facts) && facts.type == fs::file_type::directory) list_below(path, relative / name, listing);
  }
}

}  // namespace

std::string list_home(const fs::path& home) {
  std::string text = escape_bytes(path_bytes(home)) + "\n";
  EntryFacts facts;
  if (const std::error_code error = entry_facts(home, facts)) return text + "  (cannot be listed: " + error.message() + ")\n";
  Listing listing;
  list_below(home, {}, listing);
  std::sort(listing.entries.begin(), listing.entries.end());
  if (listing.entries.empty()) text += "  (empty)\n";
  for (const auto& [path, kind] : listing.entries) text += "  " + path + "  " + kind + "\n";
  if (listing.unlisted != 0) text += "  ... and " + std::to_string(listing.unlisted) + " more entries\n";
  if (!listing.stopped.empty()) text += "  (listing stopped: " + listing.stopped + ")\n";
  return text;
}

}  // namespace kivtest
