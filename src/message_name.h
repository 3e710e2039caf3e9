// Spool file names. A name sorts in arrival order and tells whether the
// message was sent deferred, so a poller can decide to wake from the name
// alone: "<ns since epoch, 20 digits>-<sender pid, 10 digits>-<sequence, 6 digits>.<n|d>.msg".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

std::string message_name(std::uint64_t nanoseconds, std::uint64_t pid, std::uint64_t sequence, bool deferred);

// A fresh name from the real-time clock, this process's pid and a
// per-process sequence number, so concurrent senders never collide.
std::string new_message_name(bool deferred);

bool is_message_name(std::string_view name);
bool is_deferred_message_name(std::string_view name);

}  // namespace kiv
