/*
 * Builds message file names and takes them apart again. Fixed-width, zero-padded fields make plain
 * string order equal to numeric order, with the delivery number deciding first. The readers accept
 * a name only after is_message_name has checked its full shape, so they can rely on fixed
 * positions.
 */
#include "message_name.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "process_liveness.h"

namespace kiv {

namespace {
constexpr std::string_view kNormalSuffix = ".n.msg";
constexpr std::string_view kDeferredSuffix = ".d.msg";
}  // namespace

std::string message_name(std::uint64_t number, std::uint64_t pid, std::uint64_t sequence, bool deferred) {
  char text[64];
  // The sequence is cut to its last six digits to keep the width: number 7, pid 42, sequence
  // 1000003, deferred, gives 00000000000000000007-0000000042-000003.d.msg.
  std::snprintf(text, sizeof text, "%020llu-%010llu-%06llu", static_cast<unsigned long long>(number),
                static_cast<unsigned long long>(pid), static_cast<unsigned long long>(sequence % 1000000));
  return std::string(text) + std::string(deferred ? kDeferredSuffix : kNormalSuffix);
}

std::string new_message_name(std::uint64_t number, bool deferred) {
  // Shared by all threads of the process; fetch_add gives each call its own value.
  static std::atomic<std::uint64_t> sequence{0};
  return message_name(number, static_cast<std::uint64_t>(own_pid()), sequence.fetch_add(1), deferred);
}

std::uint64_t clock_message_number() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

bool is_message_name(std::string_view name) {
  // Exactly the form message_name() makes: anything else is not a message
  // of this tool, however it ends.
  constexpr std::string_view kShape = "00000000000000000000-0000000000-000000";
  // Both suffixes are six characters long, so one length, 38 + 6 = 44, fits either kind and keeps
  // the indexing below in bounds.
  if (name.size() != kShape.size() + kNormalSuffix.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == '-' ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return name.ends_with(kNormalSuffix) || name.ends_with(kDeferredSuffix);
}

bool is_deferred_message_name(std::string_view name) {
  return is_message_name(name) && name.ends_with(kDeferredSuffix);
}

std::optional<std::uint64_t> message_number(std::string_view name) {
  if (!is_message_name(name)) return std::nullopt;
  std::uint64_t number = 0;
  // Twenty digits can spell more than 64 bits hold, so a well-shaped name may still have no
  // number.
  const auto [end, error] = std::from_chars(name.data(), name.data() + 20, number);
  if (error != std::errc() || end != name.data() + 20) return std::nullopt;  // above 2^64 - 1
  return number;
}

}  // namespace kiv
