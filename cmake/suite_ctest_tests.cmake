# Run after a suite executable is linked (cmake -P): asks it for its tests
# (`--list`) and writes a CTest file that registers each as a test of its
# own, run as `<suite> --exact <name> --timeout 120`, so that
# `ctest -L native_kiv -R '^native_kiv\.native_setup$'` and IDE test panels
# see the suite's tests one by one.
#
#   -D SUITE=<path of the executable> -D OUTPUT=<file to write>
#   -D PREFIX=<test name prefix> -D LABEL=<label of every test>
execute_process(COMMAND "${SUITE}" --list
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SUITE} --list failed (${status}): ${errors}")
endif()
string(REPLACE "\n" ";" names "${listed}")
# Every call a test waits for is killed 15 s into the wait; a test of several
# such calls is ended by the runner 120 s after its start (--timeout), which
# kills its processes and removes its home. CTest's own TIMEOUT sits above
# both, so that the suite always ends first and cleans up after itself.
set(runner_timeout 120)
set(ctest_timeout 150)
set(content "# Generated from `${SUITE} --list` when it was built.\n")
foreach(name IN LISTS names)
  if(name STREQUAL "")
    continue()
  endif()
  string(APPEND content "add_test([=[${PREFIX}.${name}]=] [=[${SUITE}]=] --exact [=[${name}]=] --timeout ${runner_timeout})\n"
                        "set_tests_properties([=[${PREFIX}.${name}]=] PROPERTIES LABELS [=[${LABEL}]=] TIMEOUT ${ctest_timeout})\n")
endforeach()
# Whole or not at all: CTest may read it meanwhile.
file(WRITE "${OUTPUT}.new" "${content}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
