// Spool file names. A name sorts in arrival order and tells whether the
// message was sent deferred, so a poller can decide to wake from the name
// alone: "<number, 20 digits>-<sender pid, 10 digits>-<sequence, 6 digits>.<n|d>.msg".
//
// The number is the perch's delivery number (message_spool.h): it only
// grows per perch, whatever the wall clock does. A perch's count begins at
// the real-time clock in nanoseconds, so names made before there was a
// count (whose first field was that clock) sort before the counted ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

std::string message_name(std::uint64_t number, std::uint64_t pid, std::uint64_t sequence, bool deferred);

// A fresh name with delivery number `number`, this process's pid and a
// per-process sequence number, so that no two senders ever collide.
std::string new_message_name(std::uint64_t number, bool deferred);

// The real-time clock in nanoseconds since the epoch: where a perch's
// delivery count begins.
std::uint64_t clock_message_number();

bool is_message_name(std::string_view name);
bool is_deferred_message_name(std::string_view name);

// The delivery number (first field) of a message name; nothing for any
// other name.
std::optional<std::uint64_t> message_number(std::string_view name);

}  // namespace kiv
