# The real program with 20 plugin views connected: the answer latency per
# status line and the program's CPU use (run it inside the test desktop, in a
# network namespace of its own: scripts/testdesk scripts/netns-run
# build/bench/bench_pluginview [clients] [seconds]).
find_package(GTest QUIET)  # the test support headers use it
if(TARGET qrvl_pluginview AND TARGET GTest::gtest)
  add_executable(bench_pluginview ${CMAKE_CURRENT_LIST_DIR}/pluginview_bench.cpp)
  target_link_libraries(bench_pluginview PRIVATE qrvl_pluginview GTest::gtest)
  target_include_directories(bench_pluginview PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_pluginview PRIVATE QRVL_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QRVL_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  qrvl_warnings(bench_pluginview)
  add_dependencies(bench_pluginview tessaway-quorvel)
endif()
