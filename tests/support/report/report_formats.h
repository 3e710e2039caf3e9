// The report formats --format names. Each format adds the reporters that
// make its report; the session adds those every format shares (the summary
// over repeated runs, the --junit file). A new format is a reporter in a
// file of its own here, its add function below and its row in
// report_formats.cpp.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>

#include "events.h"
#include "reporters.h"

namespace kivtest {

// What a format's reporters are given.
struct ReportSetup {
  std::ostream& out;
  std::ostream& err;
  // `note_waits` is the format's to decide: it is set where a line on a
  // terminal shows the waits instead.
  ConsoleStyle style;
  bool stdout_is_terminal = false;
  std::size_t terminal_width = 80;
};

struct ReportFormat {
  std::string_view name;  // as --format takes it
  // The format's document takes standard output: the console's words go to
  // standard error, and one document holds one run (no --repeat, no --soak).
  bool document_on_stdout = false;
  void (*add_reporters)(const ReportSetup& setup, ReporterList& reporters);
};

// Every format, the default first.
std::span<const ReportFormat> report_formats();
// The format `name` names, or null.
const ReportFormat* find_report_format(std::string_view name);

// The formats' add functions, each beside its reporter.
void add_pretty_report(const ReportSetup& setup, ReporterList& reporters);
void add_terse_report(const ReportSetup& setup, ReporterList& reporters);
void add_junit_report(const ReportSetup& setup, ReporterList& reporters);

}  // namespace kivtest
