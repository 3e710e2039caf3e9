# Embeds a file's exact bytes in a generated C++ source file.
#
# Two ways to use this file:
#
#   include(embed_file)
#   embed_file(INPUT <file> OUTPUT <generated.cpp> SYMBOL <name> [NAMESPACE <ns>])
#
# adds a build rule that regenerates <generated.cpp> whenever <file> changes;
# list <generated.cpp> among a target's sources. The generated file defines
#
#   namespace <ns> { extern const std::string_view <name>; }
#
# holding every byte of <file> (any bytes, embedded NULs included) and
# constant-initialized, so other static initializers may use it. Declare the
# same line in a header of your own to use it elsewhere.
#
# Run as a script, it does the generation itself:
#
#   cmake -DINPUT=<file> -DOUTPUT=<generated.cpp> -DSYMBOL=<name>
#         [-DNAMESPACE=<ns>] -P embed_file.cmake

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  foreach(required INPUT OUTPUT SYMBOL)
    if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
      message(FATAL_ERROR "embed_file: -D${required}=... is required")
    endif()
  endforeach()

  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")

  # Character literals rather than integers: bytes above 0x7f would be
  # narrowing conversions in a braced char initializer.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," chars "${hex}")
  # Sixteen literals per line keeps the generated file readable in a diff.
  string(REGEX REPLACE "(('\\\\x..',){16})" "\\1\n    " chars "${chars}")

  if(DEFINED NAMESPACE AND NOT "${NAMESPACE}" STREQUAL "")
    set(open_namespace "namespace ${NAMESPACE} {\n")
    set(close_namespace "}  // namespace ${NAMESPACE}\n")
  else()
    set(open_namespace "")
    set(close_namespace "")
  endif()

  set(content "// Generated from ${INPUT} by embed_file.cmake. Do not edit.
#include <string_view>

${open_namespace}
namespace {
// One extra NUL so that an empty file still yields a valid array.
constexpr char ${SYMBOL}_bytes[] = {
    ${chars}'\\0'};
}  // namespace

extern const std::string_view ${SYMBOL};
constexpr std::string_view ${SYMBOL}{${SYMBOL}_bytes, ${byte_count}};
${close_namespace}")

  file(WRITE "${OUTPUT}" "${content}")
  return()
endif()

set(KIV_EMBED_FILE_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(embed_file)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "INPUT;OUTPUT;SYMBOL;NAMESPACE" "")
  foreach(required INPUT OUTPUT SYMBOL)
    if(NOT arg_${required})
      message(FATAL_ERROR "embed_file: ${required} is required")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${arg_INPUT}" "-DOUTPUT=${arg_OUTPUT}"
            "-DSYMBOL=${arg_SYMBOL}" "-DNAMESPACE=${arg_NAMESPACE}" -P "${KIV_EMBED_FILE_SCRIPT}"
    DEPENDS "${arg_INPUT}" "${KIV_EMBED_FILE_SCRIPT}"
    COMMENT "Embedding ${arg_INPUT} as ${arg_SYMBOL}"
    VERBATIM)
endfunction()
