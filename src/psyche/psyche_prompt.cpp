/*
 * Builds a prompt by replacing the placeholders of a template in one pass from left to right. Text
 * between placeholders is copied unchanged, and an unknown {{name}} stays as it is.
 */
#include "psyche/psyche_prompt.h"

#include <array>
#include <utility>

#include "psyche/psyche_template.h"

namespace kiv::psyche {

std::string psyche_id_for(std::string_view self_id) {
  return std::string(self_id) + "-psyche";
}

std::string fill_template(std::string_view template_source, std::string_view self_id,
                          std::uint32_t period_seconds) {
  const std::string psyche_id = psyche_id_for(self_id);
  const std::string period = std::to_string(period_seconds);
  // Holds views, so the two strings above must outlive the loop.
  const std::array<std::pair<std::string_view, std::string_view>, 3> values{{
      {"{{self_id}}", self_id},
      {"{{psyche_id}}", psyche_id},
      {"{{period}}", period},
  }};

  std::string prompt;
  std::size_t done = 0;
  for (std::size_t open = template_source.find("{{"); open != std::string_view::npos;
       open = template_source.find("{{", open)) {
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      if (template_source.compare(open, placeholder.size(), placeholder) == 0) {
        prompt.append(template_source, done, open - done);
        prompt.append(value);
        open += placeholder.size();
        // The search goes on in the template after the placeholder, so braces inside an inserted
        // value are never expanded.
        done = open;
        replaced = true;
        break;
      }
    }
    // One brace only: in "{{{self_id}}" the match starts at the second.
    if (!replaced) ++open;
  }
  prompt.append(template_source, done);
  return prompt;
}

std::string build_prompt(std::string_view self_id, std::uint32_t period_seconds) {
  return fill_template(template_text, self_id, period_seconds);
}

}  // namespace kiv::psyche
