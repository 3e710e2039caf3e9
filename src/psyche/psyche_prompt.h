// Building a Psyche's prompt from the embedded template.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::psyche {

// How often the wrapper wakes a Psyche for a pulse when nobody says otherwise.
inline constexpr std::uint32_t kDefaultPulsePeriodSeconds = 600;

// The perch id of the Psyche that serves the Self `self_id`.
std::string psyche_id_for(std::string_view self_id);

// Fills `{{self_id}}`, `{{psyche_id}}` and `{{period}}` in `template_source`.
// The substitution is a single pass, so an id that itself looks like a
// placeholder is never expanded again. Unknown `{{...}}` texts are kept as
// they are.
std::string fill_template(std::string_view template_source, std::string_view self_id,
                          std::uint32_t period_seconds);

// The prompt for the Psyche of `self_id`, from the embedded template.
std::string build_prompt(std::string_view self_id, std::uint32_t period_seconds);

}  // namespace kiv::psyche
