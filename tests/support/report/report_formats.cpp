/*
 * Ties each format's name to the function that adds its reporters, through one constant table.
 */
#include "report_formats.h"

namespace kivtest {
namespace {

constexpr ReportFormat kFormats[] = {
    {.name = "pretty", .add_reporters = add_pretty_report},
    {.name = "terse", .add_reporters = add_terse_report},
    {.name = "junit", .document_on_stdout = true, .add_reporters = add_junit_report},
};

}  // namespace

std::span<const ReportFormat> report_formats() { return kFormats; }

// The match is exact, and the pointer leads into the static table, so it never dangles.
const ReportFormat* find_report_format(std::string_view name) {
  for (const ReportFormat& format : kFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

}  // namespace kivtest
