// How an interrupt (SIGHUP, SIGINT, SIGTERM) reaches a run in progress. The
// signal-handling thread notes it; the pool then starts no further test and
// gives the tests it stopped no verdict; the session says so in its report
// and tells the handler when the report is written, so that the process
// ends after a complete report rather than in the middle of one.
#pragma once

#include <chrono>

namespace kivtest {

// Records the first interrupt; later ones are ignored. `name` ("SIGINT") is
// a string literal.
void note_interrupt(int signal_number, const char* name);
// The signal that interrupted the run, or 0.
int interrupt_signal();
// Its name, or null when the run was not interrupted.
const char* interrupt_signal_name();
// Forgets an interrupt and a written report: for a new run in the same process.
void clear_interrupt();

void note_report_written();
// True once the report is written; false when `limit` passed first.
bool wait_for_report(std::chrono::milliseconds limit);

}  // namespace kivtest
