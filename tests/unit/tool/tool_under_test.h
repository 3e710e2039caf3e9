// The kiv executable the tool tests start. By default it is the one this
// test binary was built beside. KIV_PORTABLE_TOOL names a kiv built with the
// portable POSIX forms instead (kiv_portable): CTest runs the tests of
// pollers, doctor and a hostile data directory a second time that way,
// without compiling them twice.
#pragma once

namespace kiv::testing {

// The kiv this binary was built beside, and its change notification:
// defined in a file generated for each test binary, so that the test files
// themselves name no path of this build and compile alike in every clone.
extern const char* const kBuiltTool;
extern const bool kBuiltToolUsesInotify;

const char* tool_path();

// Whether the tool sleeps on inotify, rather than looking at the inbox
// again and again as its portable form does.
bool tool_uses_inotify();

}  // namespace kiv::testing
