# Precompiled headers for the GoogleTest binaries: gtest.h and the standard
# headers the tests use are parsed once per binary instead of once per file.
# (Elsewhere a file's time is its own code generation, which a precompiled
# header does not shorten: measured, it saved nothing.)
function(kiv_precompile_gtest target)
  target_precompile_headers(${target} PRIVATE
    <gtest/gtest.h> <chrono> <filesystem> <functional> <optional> <string> <string_view> <thread> <vector>)
endfunction()
