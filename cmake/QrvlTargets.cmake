# Shared helpers for the project's targets.

# Warnings are errors for our own code only.
function(qrvl_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# qrvl_library(<name> SOURCES ... [DEPS ...] [PKG ...])
# One static library per folder; the folder's parent is the include root,
# so code includes "link/RefServer.h", "platform/Clock.h" and so on.
function(qrvl_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qrvl_warnings(${name})
endfunction()

# qrvl_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [INTEGRATION] [LOCK name])
# Unit tests are discovered one GoogleTest case each; integration tests run
# as one ctest entry each inside the test desktop (see scripts/testdesk).
function(qrvl_test name)
  cmake_parse_arguments(ARG "INTEGRATION" "TIMEOUT;LOCK;PROCESSORS" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # qrvl_test_main gives every test program a temporary home (tests/support).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qrvl_test_main GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  qrvl_warnings(${name})
  # Where tests find the program, helper programs and their own fixtures.
  target_compile_definitions(${name} PRIVATE QRVL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QRVL_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # A case that keeps the CPU busy throughout counts as that many of the
  # parallel jobs, so that on a small machine it does not starve the cases
  # that measure sound against the clock.
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(ARG_INTEGRATION)
    # Each case runs in a network namespace of its own (the program's link
    # port is fixed), so cases run in parallel like unit tests.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/netns-run)
    # Cases that play on or measure the test desktop's speakers take turns
    # (LOCK speakers): their sounds would mix on the one default sink.
    set(lock)
    if(ARG_LOCK)
      set(lock RESOURCE_LOCK ${ARG_LOCK})
    endif()
    gtest_discover_tests(${name} PROPERTIES LABELS "integration;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT} ${lock}
      PROCESSORS ${ARG_PROCESSORS} DISCOVERY_TIMEOUT 30)
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "unit;${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
      PROCESSORS ${ARG_PROCESSORS} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

# qrvl_bench(<name> SOURCES ... [DEPS ...])
function(qrvl_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  qrvl_warnings(${name})
endfunction()

# qrvl_folder_library(<name> [DEPS ...] [EXCLUDE file...])
# The folder's library is every .cpp in it, so adding a class to a folder
# needs no edit here.
function(qrvl_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(x ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  qrvl_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()
