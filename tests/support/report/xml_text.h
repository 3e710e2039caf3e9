// Text for an XML report (JUnit), from the suite's and the soak's reports.
#pragma once

#include <string>
#include <string_view>

namespace kivtest {

// Where the text goes: an attribute turns tab and line feed into spaces
// unless they are written as references; element text keeps them.
enum class XmlPlace { Text, Attribute };

// `raw` made valid UTF-8 and escaped for `place`; characters XML 1.0 cannot
// carry (control bytes, U+FFFE, U+FFFF) become U+FFFD.
std::string xml_escape(std::string_view raw, XmlPlace place = XmlPlace::Attribute);

}  // namespace kivtest
