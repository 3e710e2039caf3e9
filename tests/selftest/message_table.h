// The message table (message_table_selftest.cpp) is where each failure
// message the self-tests expect is written; a scenario table that expects
// the same failure refers to the table's row instead of typing it again.
#pragma once

#include <string_view>

#include "selftest_harness.h"

namespace kivtest::selftest {

// The message of the table's row for the stand-in's fault `scenario` in
// `test`, run by the faulty-tool suite. A row that is not there (or not
// once) gives a text that names the lookup, which then fails the test.
std::string_view table_message(std::string_view scenario, std::string_view test);

// The message of the table's row for `test` in the suite built against a
// tool that cannot be started.
std::string_view unstartable_message(std::string_view test);

// A scenario row that expects what the table's row for the same fault and
// test expects.
Scenario table_row(std::string_view scenario, std::string_view test);

// `head` followed by `tail`, kept for the life of the test binary (scenario
// rows hold views): a message that the table's row names the start of.
std::string_view joined(std::string_view head, std::string_view tail);

}  // namespace kivtest::selftest
