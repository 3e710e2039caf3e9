# kiv_sources(<variable> <folder>... [EXCEPT <name>...]): the C++ files of
# the folders, looked for again whenever one is added or removed. A file
# named <name>-<form>.cpp holds one form of <name>, a twin: of those only the
# platform's are taken (KIV_PLATFORM: -posix or -win32), and a target adds
# any other form it wants (-linux, -other) by name. EXCEPT leaves out
# <name>.cpp and every form of <name>, for files a target picks itself
# (main.cpp; twins whose form a target chooses).
if(WIN32)
  set(KIV_PLATFORM win32)
else()
  set(KIV_PLATFORM posix)
endif()
function(kiv_sources variable)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "EXCEPT")
  set(kept "")
  foreach(folder IN LISTS ARG_UNPARSED_ARGUMENTS)
    file(GLOB files CONFIGURE_DEPENDS ${folder}/*.cpp)
    foreach(file IN LISTS files)
      cmake_path(GET file STEM name)
      string(REGEX MATCH "^(.+)-(posix|win32|linux|other)$" twin "${name}")
      if(twin)
        set(name ${CMAKE_MATCH_1})
        set(form ${CMAKE_MATCH_2})
      else()
        set(form ${KIV_PLATFORM})
      endif()
      if(form STREQUAL KIV_PLATFORM AND NOT name IN_LIST ARG_EXCEPT)
        list(APPEND kept ${file})
      endif()
    endforeach()
  endforeach()
  set(${variable} ${kept} PARENT_SCOPE)
endfunction()
