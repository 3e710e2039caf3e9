// The Psyche's prompt template, psyche.md, compiled into the tool so that the
// prompt a Psyche gets always matches the template this tool was built with.
#pragma once

#include <string_view>

namespace kiv::psyche {

// Every byte of psyche.md as it stood at build time (CR LF line ends).
extern const std::string_view template_text;

}  // namespace kiv::psyche
