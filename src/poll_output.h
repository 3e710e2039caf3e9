// How `kiv poll` prints a message on standard output. Each message is
//
//   __KIV_MESSAGE__ bytes=<N> deferred=<0|1> from=<sender>\n
//   <exactly N bytes of body>\n
//   __REPLY_TO__:<sender>\n
//
// The byte count makes the format unambiguous whatever the body holds (blank
// lines, no final newline, text that looks like a header); the newline after
// the body always puts the reply line at the start of a line. The sender is
// last in the header, and an id holds no white space or `=` (perch_id.h), so
// the header splits into its fields unambiguously.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message_spool.h"

namespace kiv {

std::string format_poll_message(const SpooledMessage& message);

struct PolledMessage {
  std::string sender;
  std::string body;
  bool deferred = false;
};

// Reads messages printed by format_poll_message, in order. Stops at the
// first incomplete or malformed message (a poller killed mid-write), whose
// offset is returned in `consumed` when given.
std::vector<PolledMessage> parse_poll_output(std::string_view output, std::size_t* consumed = nullptr);

}  // namespace kiv
