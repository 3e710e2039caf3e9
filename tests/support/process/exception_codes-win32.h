// The exit codes of Windows processes that an exception ended
// (exception_codes-win32.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivtest {

// Whether a Windows process with this exit code was ended by an exception
// (or by the system for a like cause: a DLL not found, a fail-fast).
bool is_exception_code(std::uint32_t code);

// "0xC0000005 (access violation)"; the code alone when its meaning is not known here.
std::string describe_exception_code(std::uint32_t code);

// "0xC0000005".
std::string exception_code_hex(std::uint32_t code);
// "access violation"; empty when the code's meaning is not known here.
std::string_view exception_code_meaning(std::uint32_t code);

}  // namespace kivtest
