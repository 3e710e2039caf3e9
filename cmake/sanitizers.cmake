# The sanitizer builds: KIV_SANITIZE names the sanitizers every target is
# built with ('address,undefined' or 'thread'; empty, none).
set(KIV_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

if(KIV_SANITIZE)
  set(KIV_SANITIZER_COMPILE_OPTIONS -fsanitize=${KIV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # Linked at a fixed address: position-independent, a sanitized program
  # carries a relocation for each of its many check records, which the
  # loader applies at every start, and the tests start kiv and the test
  # binaries thousands of times.
  set(KIV_SANITIZER_LINK_OPTIONS -fsanitize=${KIV_SANITIZE} -no-pie)
  add_compile_options(${KIV_SANITIZER_COMPILE_OPTIONS})
  add_link_options(${KIV_SANITIZER_LINK_OPTIONS})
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

# kiv_unsanitized(<target>): <target> is built without the sanitizers'
# options, keeping any other.
function(kiv_unsanitized target)
  foreach(kind COMPILE LINK)
    get_target_property(options ${target} ${kind}_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${KIV_SANITIZER_${kind}_OPTIONS})
      set_property(TARGET ${target} PROPERTY ${kind}_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()
