# Player control: play-request latency through the script queue and the
# MPRIS bridge, and the now-playing helper's pass with 10 players. Uses the
# tests' MPRIS player, so it is built with the tests; run it inside
# scripts/testdesk.
find_package(GTest QUIET)  # the test support headers use it
if(TARGET qrvl_test_player AND TARGET qrvlnp AND TARGET GTest::gtest)
  qrvl_bench(players_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/players_bench.cpp DEPS qrvl_platform_linux qrvl_sources GTest::gtest)
  target_include_directories(players_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(players_bench PRIVATE QRVL_TEST_PLAYER="$<TARGET_FILE:qrvl_test_player>"
    QRVL_NP_RESOURCES="${PROJECT_BINARY_DIR}/resources")
  add_dependencies(players_bench qrvl_test_player qrvlnp)
endif()
