#include "message_name.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "process_liveness.h"

namespace kiv {

namespace {
constexpr std::string_view kNormalSuffix = ".n.msg";
constexpr std::string_view kDeferredSuffix = ".d.msg";
}  // namespace

std::string message_name(std::uint64_t nanoseconds, std::uint64_t pid, std::uint64_t sequence, bool deferred) {
  char text[64];
  std::snprintf(text, sizeof text, "%020llu-%010llu-%06llu", static_cast<unsigned long long>(nanoseconds),
                static_cast<unsigned long long>(pid), static_cast<unsigned long long>(sequence % 1000000));
  return std::string(text) + std::string(deferred ? kDeferredSuffix : kNormalSuffix);
}

std::string new_message_name(bool deferred) {
  static std::atomic<std::uint64_t> sequence{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return message_name(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                      static_cast<std::uint64_t>(own_pid()), sequence.fetch_add(1), deferred);
}

bool is_message_name(std::string_view name) {
  // Exactly the form message_name() makes: anything else is not a message
  // of this tool, however it ends.
  constexpr std::string_view kShape = "00000000000000000000-0000000000-000000";
  if (name.size() != kShape.size() + kNormalSuffix.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '-' ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return name.ends_with(kNormalSuffix) || name.ends_with(kDeferredSuffix);
}

bool is_deferred_message_name(std::string_view name) {
  return is_message_name(name) && name.ends_with(kDeferredSuffix);
}

}  // namespace kiv
