# Helpers every folder uses, so a library is its sources, its dependencies and its tests.

# gw_library(NAME DEPS dep...): a static library of every .cpp in the calling folder (tests/
# excluded), include root libs/, plus a test program of tests/*_test.cpp labelled `unit`.
function(gw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(srcs)
    add_library(${name} STATIC ${srcs})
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

# gw_test(NAME LABEL label SOURCES src... DEPS dep... [ENV var=value...]): one GoogleTest program
# registered with CTest under its label (unit, gpu, window, e2e).
function(gw_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} gw-testkit GTest::gtest GTest::gmock GTest::gtest_main)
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
  if(ARG_LABEL STREQUAL "window")
    # Each window test starts its own virtual display; two starting at once can pick the same
    # display number, so they take turns.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK virtual_display)
  endif()
endfunction()
