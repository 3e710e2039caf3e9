/*
 * Builds message bodies, makes their payloads and finds the bodies again in a poller's output.
 * make_body wraps a payload, such as random_payload returns, in a header with its size and
 * checksum and an end marker; scan_bodies reads the header back and uses that size to locate the
 * end marker. After damage the scan picks up again at the next begin marker, which works because a
 * payload holds no '<'.
 */
#include "soak_body.h"

#include <charconv>

namespace kivtest::soak {
namespace {

// A header longer than this is not one the soak wrote.
constexpr std::size_t kMaxHeader = 200;

// Repeats the sender and number, as in "<<KIVSOAK-END s1 12>>", so the end of another message is
// not taken for this one's.
std::string end_marker(std::string_view sender, std::uint64_t number) {
  return std::string(kEndMarker) + std::string(sender) + " " + std::to_string(number) + ">>";
}

// The pieces text payloads are made of: words of several scripts, and the
// spacing agents' messages hold. None holds '<'.
constexpr std::string_view kTextPieces[] = {
    "message", "kiv", "perch", "42", "-", ".", ",", "(ok)", "{\"k\": [1, 2]}", "=>",
    "\xc3\xa9t\xc3\xa9",                          // été: two-byte characters
    "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",  // привет
    "\xce\xba\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1",  // καλημέρα
    "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",          // שלום
    "\xe6\xbc\xa2\xe5\xad\x97",                  // 漢字: three-byte characters
    "\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf",  // こんにちは
    "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",  // नमस्ते
    "\xf0\x9f\x90\xa6",                          // a bird: a four-byte character
    "\xf0\x9d\x84\x9e",                          // a musical symbol, outside the BMP
    " ", " ", " ", " ", "\t", "\r\n", "\n", "\n\n"};

// The whole text must be the number: "12x" fails because parsing stops before the end, and a value
// too large for T fails with an error code.
template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return !text.empty() && error == std::errc() && stop == end;
}

// "soak s1 12 300 89abcdef" into the body's fields; false when it does not
// parse.
bool parse_header(std::string_view fields, FoundBody& body) {
  constexpr std::size_t kFields = 5;
  std::string_view parts[kFields];
  for (std::size_t i = 0; i < kFields; ++i) {
    const std::size_t space = fields.find(' ');
    // A space must be missing at the fifth field and present before it, so four or six fields fail
    // here. Two spaces in a row give an empty field, which the checks below reject.
    if ((space == std::string_view::npos) != (i == kFields - 1)) return false;
    parts[i] = fields.substr(0, space);
    fields = space == std::string_view::npos ? std::string_view() : fields.substr(space + 1);
  }
  body.target = std::string(parts[0]);
  body.sender = std::string(parts[1]);
  return !body.target.empty() && !body.sender.empty() && parse_number(parts[2], body.number) &&
         parse_number(parts[3], body.length) && parse_number(parts[4], body.sum, 16);
}

}  // namespace

std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char c : bytes) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // change the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

std::string make_body(std::string_view target, std::string_view sender, std::uint64_t number,
                      std::string_view payload) {
  // A 32-bit sum has at most eight hex digits, so the conversion cannot run out of room. It writes
  // no terminator, which is why the text is taken up to `end`.
  char sum[9];
  const auto [end, error] = std::to_chars(sum, sum + sizeof sum, checksum(payload), 16);
  static_cast<void>(error);
  std::string body(kBeginMarker);
  body += std::string(target) + " " + std::string(sender) + " " + std::to_string(number) + " " +
          std::to_string(payload.size()) + " " + std::string(sum, end) + ">>";
  body += payload;
  body += end_marker(sender, number);
  return body;
}

const char* alphabet_name(Alphabet alphabet) { return alphabet == Alphabet::Text ? "text" : "bytes"; }

std::string random_payload(std::mt19937_64& random, std::size_t size, Alphabet alphabet) {
  if (alphabet == Alphabet::Text) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kTextPieces) - 1);
    std::string payload;
    payload.reserve(size);
    for (;;) {
      const std::string_view piece = kTextPieces[pick(random)];
      // The first piece that does not fit ends the loop, and 'x' fills the rest, so the result is
      // exactly `size` bytes. With size 10 and 8 bytes gathered, drawing "message" stops the loop
      // and two 'x' are added.
      if (payload.size() + piece.size() > size) break;
      payload += piece;
    }
    payload.append(size - payload.size(), 'x');
    return payload;
  }
  std::uniform_int_distribution<int> byte(0, 254);
  std::string payload(size, '\0');
  for (char& c : payload) {
    int value = byte(random);
    // Moves the upper part of the range up by one: 59 stays 59, 60 becomes 61 and 254 becomes 255,
    // so the remaining 255 values stay equally likely.
    if (value >= '<') ++value;  // 0..255 without '<'
    c = static_cast<char>(static_cast<unsigned char>(value));
  }
  return payload;
}

std::vector<FoundBody> scan_bodies(std::string_view output) {
  std::vector<FoundBody> found;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = output.find(kBeginMarker, pos);
    if (begin == std::string_view::npos) break;
    FoundBody body;
    body.offset = begin;
    const std::size_t fields = begin + kBeginMarker.size();
    const std::size_t close = output.find(">>", fields);
    const std::size_t next_begin = output.find(kBeginMarker, fields);
    // A begin marker before the closing brackets means this header was broken off. npos is the
    // greatest position, so with no later marker that last test is false.
    if (close == std::string_view::npos || close - begin > kMaxHeader || close > next_begin) {
      // A header the output ends in is cut; anything else is unreadable.
      const bool at_end = close == std::string_view::npos && next_begin == std::string_view::npos &&
                          output.size() - begin <= kMaxHeader;
      body.state = at_end ? FoundBody::State::CutShort : FoundBody::State::Torn;
      body.readable_header = at_end;
      body.payload = output.substr(fields);
      found.push_back(std::move(body));
      pos = fields;
      continue;
    }
    body.readable_header = parse_header(output.substr(fields, close - fields), body);
    const std::size_t start = close + 2;
    body.payload = output.substr(start, next_begin == std::string_view::npos ? std::string_view::npos : next_begin - start);
    pos = start;
    if (!body.readable_header) {
      body.state = FoundBody::State::Torn;
    } else {
      const std::string end = end_marker(body.sender, body.number);
      // The length is checked against what is left first, which keeps the substr position in
      // range. The end marker must stand exactly where the length puts it; it is not searched for.
      if (body.length <= output.size() - start && output.substr(start + body.length).starts_with(end)) {
        body.state = FoundBody::State::Whole;
        body.payload = output.substr(start, body.length);
        pos = start + body.length + end.size();
      } else if (next_begin == std::string_view::npos && output.size() - start < body.length + end.size() &&
                 std::string_view(end).starts_with(output.substr(std::min(output.size(), start + body.length)))) {
        // Everything up to the end of the output may be this body's.
        body.state = FoundBody::State::CutShort;
      } else {
        // Reached when another body follows or the tail cannot be the start of the end marker.
        // With length 5 and 8 bytes left, a tail of "<<K" is CutShort and a tail of "abc" is Torn.
        body.state = FoundBody::State::Torn;
      }
    }
    found.push_back(std::move(body));
  }
  return found;
}

}  // namespace kivtest::soak
