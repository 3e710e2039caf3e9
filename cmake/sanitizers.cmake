# The sanitizer builds: KIV_SANITIZE names the sanitizers the project's
# targets are built with ('address,undefined' or 'thread'; empty, none).
set(KIV_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

# kiv_sanitizers carries their options to every target that links it (through
# kiv_warnings, every target of the project), unless the target says it is
# built without them (kiv_unsanitized).
add_library(kiv_sanitizers INTERFACE)
if(KIV_SANITIZE)
  set(sanitized "$<NOT:$<BOOL:$<TARGET_PROPERTY:KIV_UNSANITIZED>>>")
  target_compile_options(kiv_sanitizers INTERFACE
    "$<${sanitized}:-fsanitize=${KIV_SANITIZE};-fno-omit-frame-pointer;-fno-sanitize-recover=all>")
  # Linked at a fixed address: position-independent, a sanitized program
  # carries a relocation for each of its many check records, which the
  # loader applies at every start, and the tests start kiv and the test
  # binaries thousands of times.
  target_link_options(kiv_sanitizers INTERFACE "$<${sanitized}:-fsanitize=${KIV_SANITIZE};-no-pie>")
endif()

# In a ThreadSanitizer build the tool's library is instrumented for the tests
# that call it from several threads, but the kiv executables are built from a
# plain copy of it (KIV_PLAIN_TOOL): kiv has one thread, in which the
# sanitizer can find nothing, and the instrumented start costs every one of
# the tests' starts of kiv.
if(KIV_SANITIZE MATCHES "thread")
  set(KIV_PLAIN_TOOL ON)
else()
  set(KIV_PLAIN_TOOL OFF)
endif()

# kiv_unsanitized(<target>): <target> is built without the sanitizers.
function(kiv_unsanitized target)
  set_target_properties(${target} PROPERTIES KIV_UNSANITIZED ON)
endfunction()
