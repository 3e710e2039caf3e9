/*
 * Makes text fit for XML byte by byte, once decode_lossy has repaired it; bytes of multi-byte
 * characters are 0x80 or above and match no case.
 */
#include "xml_text.h"

#include "text/utf8.h"

namespace kivtest {

std::string xml_escape(std::string_view raw, XmlPlace place) {
  const std::string text = decode_lossy(raw);
  std::string escaped;
  escaped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      // Parsers turn CR into LF, and tab and LF into spaces in attributes.
      case '\t': escaped += place == XmlPlace::Text ? "\t" : "&#9;"; break;
      case '\n': escaped += place == XmlPlace::Text ? "\n" : "&#10;"; break;
      case '\r': escaped += "&#13;"; break;
      default:
        // Where char is signed, bytes from 0x80 up would be negative without the cast and be
        // replaced as control bytes.
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += kReplacementCharacter;
        } else if (text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
          escaped += kReplacementCharacter;  // U+FFFE and U+FFFF are not XML characters
          // With the loop's own step this passes all three bytes: from i = 5 to 8.
          i += 2;
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

}  // namespace kivtest
