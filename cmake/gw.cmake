# Helpers every folder uses, so a library is its sources, its dependencies and its tests.

# gw_library(NAME DEPS dep...): a static library of every .cpp in the calling folder (tests/
# excluded), include root libs/, plus a test program of tests/*_test.cpp labelled `unit`.
function(gw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    gw_unity(${name})
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  else()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  if(tests)
    gw_test(${name}-tests LABEL unit SOURCES ${tests} DEPS ${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# Test programs and libraries are unity builds: a target's sources are compiled GW_UNITY_BATCH at
# a time in one unit, so the headers and the templates they share are parsed once per batch (most
# of a library source's compile time is the engine's, the standard library's and the test
# framework's headers). Names private to a file (anonymous namespaces, statics) then meet the other
# files of the target: a test file keeps them in a namespace named after the file around its
# anonymous one, a library file gives them names of its own (shared helpers belong in a header);
# gw_unity_exclude() is left for a file that cannot.
set(GW_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one unit (0: one unit per file)")

# gw_unity_exclude(src...): sources compiled on their own even in a unity build (call it in the
# folder that adds the target).
function(gw_unity_exclude)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# A test program's own code is mostly the test framework's assertion macros, which the optimiser
# and the address sanitizer's instrumentation make expensive to compile (about half of a test
# unit's time at -O1) while the time a test runs is spent in the libraries. Test programs of the
# debug build are compiled at this level; the libraries keep the build type's.
set(GW_TEST_PROGRAM_OPT "-Og" CACHE STRING "Optimisation flag of test programs' sources in the Debug build (empty: the build type's)")

# gw_unity(TARGET): a target's sources in unity batches.
function(gw_unity target)
  if(GW_UNITY_BATCH GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${GW_UNITY_BATCH})
  endif()
endfunction()

# gw_build_levers(TARGET): unity batches for a program's sources, compiled at GW_TEST_PROGRAM_OPT.
function(gw_build_levers target)
  gw_unity(${target})
  if(GW_TEST_PROGRAM_OPT)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:${GW_TEST_PROGRAM_OPT}>)
  endif()
endfunction()

# gw_test(NAME LABEL label SOURCES src... DEPS dep... [ENV var=value...]): one GoogleTest program
# registered with CTest under its label (unit, gpu, window, e2e).
function(gw_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} gw-testkit GTest::gtest GTest::gmock GTest::gtest_main)
  gw_build_levers(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(env "GWR_LOG=off")
  if(NOT ARG_LABEL STREQUAL "unit")
    # The system's GPU and window libraries keep allocations for the life of the process.
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
                       ENVIRONMENT "${env};${ARG_ENV}"
                       WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
