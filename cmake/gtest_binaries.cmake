# kiv_gtest_binary(<target>): how a GoogleTest binary of the project is built.
# - No optimisation: the tests wait on the processes they start rather than
#   compute. The code they test keeps the build's own flags.
# - In batches even where the build compiles one unit per file (libcxx):
#   a batch parses gtest.h and the standard headers once. One unit per file
#   is there to show a file of the tool or the suite that does not include
#   what it uses; the tests' files are not what it checks.
function(kiv_gtest_binary target)
  target_compile_options(${target} PRIVATE -O0)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
endfunction()
