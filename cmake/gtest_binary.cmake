# kiv_gtest_binary(<target>): how a GoogleTest binary of the project is built.
#
# - Precompiled headers: gtest.h and the standard headers the tests use are
#   parsed once per binary instead of once per file. (Elsewhere a file's time
#   is its own code generation, which a precompiled header does not shorten:
#   measured, it saved nothing.)
# - No optimisation: the tests wait on the processes they start rather than
#   compute, and the optimiser was half of each test file's build. The code
#   they test (the tool's library, the suite's support area) keeps the
#   build's own flags.
function(kiv_gtest_binary target)
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <chrono> <filesystem> <functional> <optional> <string> <string_view> <thread> <vector>)
  target_compile_options(${target} PRIVATE -O0)
endfunction()
