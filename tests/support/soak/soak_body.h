// Self-describing message bodies: a soak judges what pollers hand over
// without knowing how the tool frames a message. Each body is a begin marker
// (target perch, sender, number, payload length, checksum), the payload, and
// an end marker; a payload never holds the byte '<', so no marker text can
// appear inside one, and a scan of a poller's output finds every body in it
// whatever the tool writes between bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kivtest::soak {

inline constexpr std::string_view kBeginMarker = "<<KIVSOAK-BEGIN ";
inline constexpr std::string_view kEndMarker = "<<KIVSOAK-END ";

// FNV-1a, 32 bits: enough to tell a changed payload from the one sent.
std::uint32_t checksum(std::string_view bytes);

// The body of message `number` of `sender` to `target` around `payload`
// (no '<' in it). Target and sender are words without spaces.
std::string make_body(std::string_view target, std::string_view sender, std::uint64_t number,
                      std::string_view payload);

// What a payload may hold.
enum class Alphabet {
  // Valid UTF-8, as agents write: several scripts, characters of two, three
  // and four bytes, tabs, CR LF and lone LF, long lines. Every tool keeps it.
  Text,
  // Every byte value but '<': NUL, lone CR and bytes that are not UTF-8
  // among them, for a tool that keeps bodies byte for byte.
  Bytes
};

const char* alphabet_name(Alphabet alphabet);

// A random payload of `size` bytes (Text: of at most `size`, never a
// character cut) in `alphabet`.
std::string random_payload(std::mt19937_64& random, std::size_t size, Alphabet alphabet);

struct FoundBody {
  enum class State {
    Whole,    // begin marker, `length` bytes, the matching end marker
    Torn,     // the end marker is not where the length puts it
    CutShort  // the output ends before the body does
  };
  State state = State::Torn;
  std::string target;
  std::string sender;
  std::uint64_t number = 0;
  std::size_t length = 0;
  std::uint32_t sum = 0;
  bool readable_header = true;  // false: a begin marker whose fields do not parse
  std::size_t offset = 0;       // of the begin marker in the output
  std::string_view payload;     // Whole: the payload; otherwise what follows the header
  // Whole: the payload's checksum matches the header's.
  bool sum_matches() const { return checksum(payload) == sum; }
};

// Every body in a poller's output, in order; whatever lies between bodies
// (the tool's own framing) is passed over. The views point into `output`.
std::vector<FoundBody> scan_bodies(std::string_view output);

}  // namespace kivtest::soak
