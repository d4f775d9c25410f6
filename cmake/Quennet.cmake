# Helpers that keep each folder's CMakeLists.txt to a line or two.
#
# quennet_library(NAME [DEPS targets...])
#   A static library of the *.cpp files of the current folder (an interface
#   library when there are none). Sources are included from the repository
#   root: #include "Core/TypesInterface/ZELResult.h".
#
# quennet_test(NAME [DEPS targets...] [THREADED] [NETNS] [RESOURCE_LOCK lock])
#   One GoogleTest binary of the *_test.cpp files of the current folder.
#   THREADED adds it to the ThreadSanitizer run (label "threaded").
#   NETNS runs each of its tests in a private network namespace (tests that
#   use the service's fixed ports); where the machine refuses namespaces they
#   take the lock "zmqports" instead and run one at a time.
#   QUENNET_TEST_COMPILE_OPTIONS applies to its sources only (a sanitizer tree
#   builds them unoptimised and the code under test optimised).
#   In a clang tree its sources use the tree's one precompiled header of
#   GoogleTest and the standard library (see quennet_test_pch below).
#
# quennet_fuzzer(NAME SOURCE file [DEPS targets...])
#   A libFuzzer target (QUENNET_FUZZ=ON, target "fuzzers"); in a test build
#   (QUENNET_TESTS=ON, either way) the same source also replays
#   tests/fuzz/corpus/NAME as a ctest.
#
# quennet_bench(NAME SOURCES files... [DEPS targets...])
#   A Google Benchmark program; built, never run by ctest.
#
# Every executable lands in bin/ of the build tree. quennet_write_fuzzer_list(),
# called once the whole tree is read, writes fuzzers.txt in the build tree: the
# path of each libFuzzer program, one a line (empty when QUENNET_FUZZ is off).

add_custom_target(threaded_tests)
add_custom_target(fuzzers)

# QUENNET_NETNS: the command that runs another in a private network namespace, or empty where that is refused.
set(QUENNET_NETNS "")
if(QUENNET_TESTS)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tests/in_netns.sh true RESULT_VARIABLE netns_status
                  OUTPUT_QUIET ERROR_QUIET)
  if(netns_status EQUAL 0)
    set(QUENNET_NETNS ${PROJECT_SOURCE_DIR}/tests/in_netns.sh)
  else()
    message(STATUS "No private network namespace here: tests of the fixed ports run one at a time")
  endif()
endif()

# quennet_test_pch: the donor of the test binaries' precompiled header in a clang tree. Parsing GoogleTest and the
# standard library is a large part of a test source's compile time, so it is done once per tree and every
# quennet_test reuses it. Reuse needs the same compile options and language flags (PIE, optimisation, sanitizers)
# in the donor and the users, hence an executable with the test options. Only headers that no definition of a
# target changes belong here (no Boost: its *_DYN_LINK definitions differ between targets); clang refuses a header
# it cannot use, so a mismatch is a compile error, never a silent slow build. g++ 12 gets none: with the header
# precompiled it raises false -Warray-bounds errors at -O3 in std::string code inlined into the tests, and what it
# saves in parsing it mostly spends again loading its much larger header file.
# With ccache, its sloppiness must include pch_defines,time_macros or the test sources are never cached.
set(QUENNET_TEST_PCH OFF)
if(QUENNET_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QUENNET_TEST_PCH ON)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/quennet_test_pch.cpp
       CONTENT "// Donor of the test binaries' precompiled header; runs no test.\n")
  add_executable(quennet_test_pch ${CMAKE_BINARY_DIR}/quennet_test_pch.cpp)
  # clang records the header's time in the PCH, so ccache would never reuse it from another tree.
  target_compile_options(quennet_test_pch PRIVATE ${QUENNET_TEST_COMPILE_OPTIONS}
                         "SHELL:-Xclang -fno-pch-timestamp")
  target_link_libraries(quennet_test_pch PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_precompile_headers(quennet_test_pch PRIVATE
    <gtest/gtest.h>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <fstream> <functional> <future> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <string>
    <string_view> <thread> <utility> <vector>)
endif()

function(quennet_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(quennet_test name)
  if(NOT QUENNET_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "THREADED;NETNS" "RESOURCE_LOCK" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${QUENNET_TEST_COMPILE_OPTIONS})
  if(QUENNET_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM quennet_test_pch)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # One label per binary: a list would be split into separate properties.
  set(label unit)
  if(ARG_THREADED)
    set(label threaded)
    add_dependencies(threaded_tests ${name})
  endif()
  set(props LABELS ${label})
  if(ARG_NETNS AND QUENNET_NETNS)
    # gtest_discover_tests runs the binary, for listing and for each test, through this.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${QUENNET_NETNS})
  elseif(ARG_NETNS)
    list(APPEND props RESOURCE_LOCK zmqports)
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} PROPERTIES ${props})
endfunction()

function(quennet_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  if(QUENNET_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY QUENNET_FUZZERS ${name})
  endif()
  if(QUENNET_TESTS)
    add_executable(${name}_replay ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${name}_corpus
             COMMAND ${name}_replay ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(${name}_corpus PROPERTIES LABELS fuzzcorpus)
  endif()
endfunction()

function(quennet_bench name)
  if(NOT QUENNET_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

function(quennet_write_fuzzer_list)
  get_property(names GLOBAL PROPERTY QUENNET_FUZZERS)
  set(content "")
  foreach(name ${names})
    string(APPEND content "$<TARGET_FILE:${name}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}")
endfunction()
