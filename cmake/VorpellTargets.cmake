# Shared target settings: warnings for our own code, test and benchmark helpers.

function(vorpell_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 reports impossible overlaps in inlined std::string concatenation at -O2
  # (a known false positive of that release); the warning says nothing about our code there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# vorpell_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>]
#                  [DEFINITIONS <NAME=value...>] [INCLUDES <folders...>] [OWN_MAIN])
# One executable per group of related cases; ctest runs it once, under the same name. Labels
# default to unit, the timeout to 300 seconds. OWN_MAIN: the sources bring their own main() (to
# add a global test environment, say) instead of GoogleTest's.
function(vorpell_add_test name)
  cmake_parse_arguments(ARG "OWN_MAIN" "TIMEOUT"
                        "SOURCES;LIBS;LABELS;ENVIRONMENT;DEFINITIONS;INCLUDES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorpell_add_test(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vorpell_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT WIN32)
    # Beside the program, so that a test that opens a web-view window finds the web-view module
    # where the program does.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    # The shared test helpers (vorpell_test_support) bring the shared libraries of all their parts
    # (the HTTPS server's client, the signing helpers' libsodium); a test program loads only the
    # ones it calls.
    target_link_options(${name} PRIVATE LINKER:--as-needed)
  endif()
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# vorpell_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>])
function(vorpell_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY VORPELL_FUZZERS ${name})
endfunction()
