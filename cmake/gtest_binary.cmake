# kiv_gtest_binary(<target>): how a GoogleTest binary of the project is built.
#
# - No optimisation: the tests wait on the processes they start rather than
#   compute, and the optimiser was half of each test file's build. The code
#   they test (the tool's library, the suite's support area) keeps the
#   build's own flags.
# - One unit per file (the libcxx build): precompiled headers, so that
#   gtest.h and the standard headers the tests use are parsed once per
#   binary instead of once per file.
# - Batches of files (see unity_build.cmake): a batch parses its headers
#   once, and a binary has a few batches, too few for a precompiled header
#   to pay for its own build (measured: a clean CI build took 97 s with
#   them, 62 s without).
function(kiv_gtest_binary target)
  target_compile_options(${target} PRIVATE -O0)
  if(KIV_UNITY_BUILD)
    kiv_unity_build(${target})
  else()
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <chrono> <filesystem> <functional> <optional> <string> <string_view> <thread> <vector>)
  endif()
endfunction()
