#include "message_spool.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "atomic_file.h"
#include "fd_io.h"
#include "message_name.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSenderPrefix = "from:";
// Stands in for the sender of a spool file that was not written by this tool.
constexpr std::string_view kUnknownSender = "unknown";

void note_sender(const PerchPaths& target, std::string_view sender) {
  fs::create_directories(target.senders());
  const fs::path marker = target.senders() / sender;
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) throw std::system_error(errno, std::generic_category(), "cannot create " + marker.string());
}

}  // namespace

std::string encode_spool_file(std::string_view sender, std::string_view body) {
  std::string content;
  content.reserve(kSenderPrefix.size() + sender.size() + 1 + body.size());
  content.append(kSenderPrefix).append(sender).append(1, '\n').append(body);
  return content;
}

std::optional<std::pair<std::string, std::string>> decode_spool_file(std::string_view content) {
  if (!content.starts_with(kSenderPrefix)) return std::nullopt;
  const auto end_of_line = content.find('\n');
  if (end_of_line == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(content.substr(kSenderPrefix.size(), end_of_line - kSenderPrefix.size())),
                   std::string(content.substr(end_of_line + 1))};
}

std::string spool_message(const PerchPaths& target, std::string_view sender, std::string_view body, bool deferred) {
  note_sender(target, sender);
  fs::create_directories(target.incoming());
  fs::create_directories(target.inbox());
  std::string name = new_message_name(deferred);
  write_file_atomically(target.inbox() / name, encode_spool_file(sender, body), target.incoming());
  return name;
}

std::vector<std::string> pending_message_names(const PerchPaths& perch) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(perch.inbox(), error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (is_message_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<SpooledMessage> read_pending_message(const PerchPaths& perch, const std::string& name) {
  const auto content = read_file(perch.inbox() / name);
  if (!content) return std::nullopt;
  SpooledMessage message{name, std::string(kUnknownSender), *content, is_deferred_message_name(name)};
  if (auto decoded = decode_spool_file(*content)) {
    message.sender = std::move(decoded->first);
    message.body = std::move(decoded->second);
  }
  return message;
}

bool has_heard_from(const PerchPaths& perch, std::string_view sender) {
  std::error_code ignored;
  return fs::exists(perch.senders() / sender, ignored);
}

}  // namespace kiv
