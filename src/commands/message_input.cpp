/*
 * Reads standard input into one bounded, non-empty message body, prompting before the read that
 * may wait on a person.
 */
#include "message_input.h"

#include "fd_io.h"
#include "message_spool.h"
#include "printable_text.h"
#include "tool_error.h"

namespace kiv {

std::string read_message_body(const ToolContext& context, const Command& command, std::string_view call) {
  const std::string prefix = "kiv " + std::string(command.name) + ": ";
  if (is_terminal(context.in_fd))
    context.say(prefix + "reading the message from standard input; end it with Ctrl-D (Ctrl-Z, Enter on Windows)");
  // Input beyond kMaxMessageBytes ends in std::length_error, left to the caller.
  std::string body = read_all(context.in_fd, kMaxMessageBytes);
  // Only zero bytes count as empty: a lone newline has size 1 and passes.
  if (body.empty())
    throw ToolError(kExitRefused, prefix + "the message is empty (standard input gave nothing); nothing was sent. " +
                                      "Give it on standard input, as in:\n  echo \"...\" | " + printable(call));
  return body;
}

}  // namespace kiv
