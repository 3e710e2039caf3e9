/*
 * Walks the input one UTF-8 sequence at a time and rewrites control characters and invalid bytes
 * as visible text. Both public functions share that walk and differ only in a flag that decides
 * about line feed, tab and backslash. A byte that starts no valid sequence is escaped alone, so
 * the scan resumes at the very next byte.
 */
#include "byte_escape.h"

#include "utf8.h"

namespace kivtest {
namespace {

void append_hex(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

std::string escape(std::string_view bytes, bool for_terminal) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) {
      append_hex(out, byte);
      ++i;
      continue;
    }
    if (length == 1) {
      if (byte == '\n' && for_terminal) {
        out += '\n';
      } else if (byte == '\t' && for_terminal) {
        out += '\t';
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        // Escaped in both modes, because a bare carriage return would send the cursor back over
        // text already shown.
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte == '\\' && !for_terminal) {
        // Without the doubling, a literal backslash followed by n would read like an escaped line
        // feed.
        out += "\\\\";
      } else if (byte < 0x20 || byte == 0x7F) {
        append_hex(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
    } else if (byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      // C1 controls (U+0080..U+009F): 0x9B alone starts an escape sequence.
      append_hex(out, byte);
      // 0xC2 leads only two-byte sequences, so the length is 2 here and bytes[i + 1] exists.
      append_hex(out, static_cast<unsigned char>(bytes[i + 1]));
    } else {
      out.append(bytes.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string escape_bytes(std::string_view bytes) { return escape(bytes, false); }

std::string escape_for_terminal(std::string_view bytes) { return escape(bytes, true); }

}  // namespace kivtest
